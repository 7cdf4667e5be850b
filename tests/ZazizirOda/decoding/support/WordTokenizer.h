#pragma once

// A Whisper tokenizer for decoding tests with the multilingual id layout
// (end of text 50257, start of transcript 50258, languages from 50259,
// transcribe 50359, no timestamps 50363, timestamps 50364 ... 51864 for
// 0.00 ... 30.00 s) and a small vocabulary of English text tokens with low
// ids. Word pieces that begin with a blank start a new word.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZazizirOda/core/WhisperTokenizer.h"

namespace velmorand_test {

// Text token ids of the vocabulary.
namespace words {
inline constexpr std::int64_t hello = 100;     // " Hello"
inline constexpr std::int64_t world = 101;     // " world"
inline constexpr std::int64_t comma = 102;     // ","
inline constexpr std::int64_t period = 103;    // "."
inline constexpr std::int64_t the = 104;       // " the"
inline constexpr std::int64_t quick = 105;     // " quick"
inline constexpr std::int64_t fox = 106;       // " fox"
inline constexpr std::int64_t jumps = 107;     // " jumps"
inline constexpr std::int64_t ing = 108;       // "ing" (continues a word)
inline constexpr std::int64_t openParen = 109; // " ("
inline constexpr std::int64_t bang = 110;      // "!"
// " tone1" ... " tone9": the words a burst decoder answers for bursts.
inline constexpr std::int64_t toneBegin = 200;
}  // namespace words

inline constexpr std::int64_t kEndOfText = 50257;
inline constexpr std::int64_t kStartOfTranscript = 50258;
inline constexpr std::int64_t kEnglish = 50259;
inline constexpr std::int64_t kTranscribe = 50359;
inline constexpr std::int64_t kStartOfPrevious = 50361;
inline constexpr std::int64_t kNoTimestamps = 50363;
inline constexpr std::int64_t kTimeBegin = 50364;
inline constexpr std::int64_t kVocabularySize = 51865;

// The timestamp token of `seconds` (a multiple of 0.02).
std::int64_t timeToken(double seconds);

std::shared_ptr<zaziziroda::WhisperTokenizer> makeWordTokenizer();

}  // namespace velmorand_test
