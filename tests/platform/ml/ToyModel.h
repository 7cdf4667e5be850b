#pragma once

// A toy Whisper model folder, generated once per test process into a
// temporary folder and removed at exit.

#include <filesystem>

#include "platform/ml/whisper/WhisperModelGenerator.h"

namespace platform::testing {

inline constexpr int64_t kToyLanguages = 3;

const std::filesystem::path& toyModelFolder();
whisper::WhisperDimensions toyDimensions();

}  // namespace platform::testing
