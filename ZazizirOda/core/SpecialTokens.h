#pragma once

// The ids of Whisper's special tokens in one tokenizer's vocabulary.

#include <cstdint>

namespace zaziziroda {

struct SpecialTokens {
    std::int64_t endToken = 0;                // "<|endoftext|>"
    std::int64_t englishToken = 0;            // "<|en|>"
    std::int64_t noSpeechToken = 0;           // "<|nospeech|>"
    std::int64_t noTimestampsToken = 0;       // "<|notimestamps|>"
    std::int64_t specialTokenBegin = 0;       // the first special id: every id below is text
    std::int64_t startOfPreviousToken = 0;    // "<|startofprev|>"
    std::int64_t startOfTranscriptToken = 0;  // "<|startoftranscript|>"
    std::int64_t timeTokenBegin = 0;          // "<|0.00|>": the first timestamp token
    std::int64_t transcribeToken = 0;         // "<|transcribe|>"
    std::int64_t translateToken = 0;          // "<|translate|>"
    std::int64_t whitespaceToken = 0;         // " "

    friend bool operator==(const SpecialTokens&, const SpecialTokens&) = default;
};

}  // namespace zaziziroda
