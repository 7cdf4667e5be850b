#pragma once

namespace zaziziroda {

// The ids of Whisper's special tokens in one tokenizer's vocabulary.
struct SpecialTokens {
    int endToken;                // "<|endoftext|>"
    int englishToken;            // "<|en|>"
    int noSpeechToken;           // "<|nospeech|>"
    int noTimestampsToken;       // "<|notimestamps|>"
    int specialTokenBegin;       // the first special id: every id below it is a text token
    int startOfPreviousToken;    // "<|startofprev|>"
    int startOfTranscriptToken;  // "<|startoftranscript|>"
    int timeTokenBegin;          // "<|0.00|>", the first timestamp token
    int transcribeToken;         // "<|transcribe|>"
    int translateToken;          // "<|translate|>"
    int whitespaceToken;         // " "

    friend bool operator==(const SpecialTokens&, const SpecialTokens&) = default;
};

}  // namespace zaziziroda
