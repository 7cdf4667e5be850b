// Language detection over the first window of a recording.

#include <filesystem>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/TokenSamplers.h"
#include "ZazizirOda/engine/ZazizirOda.h"

namespace zaziziroda {

ZazizirOda::LanguageDetection ZazizirOda::detectLanguage(const std::string& audioPath) {
    std::error_code error;
    // With the error_code overload, a filesystem error reads as "does not exist" instead of
    // throwing, so both cases end in loadAudioFailed.
    if (!std::filesystem::exists(audioPath, error)) {
        throw WhisperError::loadAudioFailed("Resource path does not exist " + audioPath);
    }
    // All channels summed, whatever the engine's input configuration says.
    platform::AudioPCMBuffer buffer =
        AudioProcessor::loadAudioFile(audioPath, AudioInputConfig::SumChannels{}, 0.0, 30.0);
    return detectLangauge(AudioProcessor::convertBufferToArray(buffer, 1024));
}

ZazizirOda::LanguageDetection ZazizirOda::detectLangauge(const std::vector<float>& audioArray) {
    // Any model state other than loaded triggers loadModels(false) before the checks below.
    if (modelState_ != ModelState::loaded) loadModels(false);
    if (!textDecoder_->isModelMultilingual()) {
        throw WhisperError::decodingFailed("Language detection not supported for this model");
    }
    if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");

    // Verbose output follows the global log level and is on unless logging is set to none.
    const DecodingOptions options({.verbose = Logging::shared().logLevel() != Logging::LogLevel::none});
    // The decoder is seeded with only the start-of-transcript token.
    auto inputs = textDecoder_->prepareDecoderInputs({tokenizer_->specialTokens().startOfTranscriptToken});
    // Only the first windowSamples() samples from position 0 are used. Each stage returns an empty
    // optional on failure, and each empty result becomes its own transcriptionFailed error.
    const auto window = audioProcessor_->padOrTrim(audioArray, 0, windowSamples());
    if (!window) throw WhisperError::transcriptionFailed("Audio samples are nil");
    const auto features = featureExtractor_->logMelSpectrogram(*window);
    if (!features) throw WhisperError::transcriptionFailed("Mel output is nil");
    const auto encoded = audioEncoder_->encodeFeatures(*features);
    if (!encoded) throw WhisperError::transcriptionFailed("Encoder output is nil");

    // Temperature 0 with the tokenizer's end token as the stop token.
    GreedyTokenSampler sampler(platform::Float16(0.0f), tokenizer_->specialTokens().endToken, options);
    try {
        const DecodingResult result =
            textDecoder_->detectLanguage(*encoded, inputs, sampler, options, platform::Float16(0.0f));
        return {result.language, result.languageProbs};
    } catch (...) {
        // The cause is dropped: callers only learn that detection failed.
        throw WhisperError::decodingFailed("Language detection failed");
    }
}

}  // namespace zaziziroda
