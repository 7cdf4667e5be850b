#pragma once

// The coarse phase of a transcription, reported through the engine's state
// callback.

#include <string_view>

namespace zaziziroda {

enum class TranscriptionState { convertingAudio, transcribing, finished };

// "Converting Audio", "Transcribing", "Finished".
constexpr std::string_view description(TranscriptionState state) noexcept {
    switch (state) {
        case TranscriptionState::convertingAudio: return "Converting Audio";
        case TranscriptionState::transcribing: return "Transcribing";
        case TranscriptionState::finished: return "Finished";
    }
    return "";
}

}  // namespace zaziziroda
