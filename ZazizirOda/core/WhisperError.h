#pragma once

// The one error type the speech engine raises for its own failures. The case
// names the failing stage; the message is fixed text, sometimes followed by a
// value. Errors of the platform (a model run, for example) pass through
// unchanged and are not wrapped.
//
// Reading the description (errorDescription() or what()) also logs the message
// at error level unless the engine's log level is none; every read logs again.

#include <exception>
#include <string>
#include <string_view>

namespace zaziziroda {

class WhisperError : public std::exception {
public:
    enum class Case {
        tokenizerUnavailable,        // a tokenizer was needed and none is loaded
        modelsUnavailable,           // a model is not loaded, not found or not readable
        prefillFailed,               // key-value prefill
        audioProcessingFailed,       // audio conversion, capture set-up, stage inputs of the wrong kind
        decodingLogitsFailed,        // reading logits from the decoder output
        segmentingFailed,            // alignment for word timestamps
        loadAudioFailed,             // reading an audio file
        prepareDecoderInputsFailed,  // building or casting the decoder's inputs
        transcriptionFailed,         // a missing intermediate result, bad batch arguments
        decodingFailed,              // decoding or language detection produced nothing usable
        microphoneUnavailable,       // no microphone
        initializationError,         // creating a tensor's backing store
    };

    WhisperError(Case errorCase, std::string message);

    static WhisperError tokenizerUnavailable(std::string message) { return {Case::tokenizerUnavailable, std::move(message)}; }
    static WhisperError modelsUnavailable(std::string message) { return {Case::modelsUnavailable, std::move(message)}; }
    static WhisperError prefillFailed(std::string message) { return {Case::prefillFailed, std::move(message)}; }
    static WhisperError audioProcessingFailed(std::string message) { return {Case::audioProcessingFailed, std::move(message)}; }
    static WhisperError decodingLogitsFailed(std::string message) { return {Case::decodingLogitsFailed, std::move(message)}; }
    static WhisperError segmentingFailed(std::string message) { return {Case::segmentingFailed, std::move(message)}; }
    static WhisperError loadAudioFailed(std::string message) { return {Case::loadAudioFailed, std::move(message)}; }
    static WhisperError prepareDecoderInputsFailed(std::string message) { return {Case::prepareDecoderInputsFailed, std::move(message)}; }
    static WhisperError transcriptionFailed(std::string message) { return {Case::transcriptionFailed, std::move(message)}; }
    static WhisperError decodingFailed(std::string message) { return {Case::decodingFailed, std::move(message)}; }
    static WhisperError microphoneUnavailable(std::string message) { return {Case::microphoneUnavailable, std::move(message)}; }
    static WhisperError initializationError(std::string message) { return {Case::initializationError, std::move(message)}; }

    Case errorCase() const noexcept { return case_; }
    // The message without logging it.
    const std::string& message() const noexcept { return message_; }

    // The message; logs it at error level unless the log level is none.
    std::string errorDescription() const;
    // The same as errorDescription(); never throws.
    const char* what() const noexcept override;

    // The case's name, such as "modelsUnavailable".
    static std::string_view caseName(Case errorCase) noexcept;

    friend bool operator==(const WhisperError& lhs, const WhisperError& rhs) noexcept {
        return lhs.case_ == rhs.case_ && lhs.message_ == rhs.message_;
    }

private:
    void logDescription() const noexcept;

    Case case_;
    std::string message_;
};

}  // namespace zaziziroda
