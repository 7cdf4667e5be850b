/*
 * Builds WhisperError values and ties reading their text to error logging. Both readers log
 * through one noexcept helper that swallows any exception from the logger, then return the stored
 * message. caseName maps each case to the spelling of its enumerator.
 */
#include "ZazizirOda/core/WhisperError.h"

#include "ZazizirOda/core/Logging.h"

namespace zaziziroda {

WhisperError::WhisperError(Case errorCase, std::string message) : case_(errorCase), message_(std::move(message)) {}

void WhisperError::logDescription() const noexcept {
    try {
        // Catching logger exceptions here means what(), which is noexcept, cannot terminate the
        // program through logging.
        Logging::error(message_);
    } catch (...) {
        // A failing log sink must not turn reading an error into a second failure.
    }
}

std::string WhisperError::errorDescription() const {
    logDescription();
    return message_;
}

const char* WhisperError::what() const noexcept {
    logDescription();
    // The returned pointer stays valid while this error object is alive and its message is
    // unchanged.
    return message_.c_str();
}

std::string_view WhisperError::caseName(Case errorCase) noexcept {
    switch (errorCase) {
        case Case::tokenizerUnavailable: return "tokenizerUnavailable";
        case Case::modelsUnavailable: return "modelsUnavailable";
        case Case::prefillFailed: return "prefillFailed";
        case Case::audioProcessingFailed: return "audioProcessingFailed";
        case Case::decodingLogitsFailed: return "decodingLogitsFailed";
        case Case::segmentingFailed: return "segmentingFailed";
        case Case::loadAudioFailed: return "loadAudioFailed";
        case Case::prepareDecoderInputsFailed: return "prepareDecoderInputsFailed";
        case Case::transcriptionFailed: return "transcriptionFailed";
        case Case::decodingFailed: return "decodingFailed";
        case Case::microphoneUnavailable: return "microphoneUnavailable";
        case Case::initializationError: return "initializationError";
    }
    // Reached only for a value cast from outside the listed enumerators.
    return "unknown";
}

}  // namespace zaziziroda
