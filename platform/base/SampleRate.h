#pragma once

// The sample rate of the audio the speech models take: capture, the audio
// loaders and the engine's sample positions all run at 16 kHz mono.

#include <cstdint>

namespace platform {

inline constexpr std::int64_t kSpeechSampleRate = 16000;

}  // namespace platform
