/*
 * Builds a small tokenizer for decoding tests from a hand-written id-to-text vocabulary. It holds
 * the English word pieces, nine tone words, the special tokens at ids derived from the header's
 * constants and 1501 timestamps, and wraps a SyntheticTokenizer over them in the engine's
 * WhisperTokenizerWrapper. timeToken computes the same timestamp ids arithmetically, so a test can
 * name a timestamp without the tokenizer.
 */
#include "tests/ZazizirOda/decoding/support/WordTokenizer.h"

#include <cmath>
#include <cstdio>
#include <map>

#include "ZazizirOda/audio/WhisperTokenizerWrapper.h"
#include "ZazizirOda/core/Constants.h"
#include "tests/ZazizirOda/audio/SyntheticTokenizer.h"

namespace velmorand_test {

// Rounds to the nearest 0.02 s step, so 1.0 s gives 50364 + 50 = 50414; nothing keeps the result
// inside the 1501 named timestamps.
std::int64_t timeToken(double seconds) {
    return kTimeBegin + std::llround(seconds / 0.02);
}

std::shared_ptr<zaziziroda::WhisperTokenizer> makeWordTokenizer() {
    std::map<std::int64_t, std::string> vocabulary = {
        {words::hello, " Hello"}, {words::world, " world"}, {words::comma, ","},      {words::period, "."},
        {words::the, " the"},     {words::quick, " quick"}, {words::fox, " fox"},     {words::jumps, " jumps"},
        {words::ing, "ing"},      {words::openParen, " ("}, {words::bang, "!"},
    };
    // tone1 ... tone9 take ids 200 ... 208.
    for (int i = 1; i <= 9; ++i) vocabulary[words::toneBegin + i - 1] = " tone" + std::to_string(i);
    vocabulary[kEndOfText] = "<|endoftext|>";
    vocabulary[kStartOfTranscript] = "<|startoftranscript|>";
    vocabulary[kEnglish] = "<|en|>";
    // German takes the id after English, 50260. Translate sits just below transcribe at 50358, and
    // no speech just below no timestamps at 50362.
    vocabulary[kEnglish + 1] = "<|de|>";
    vocabulary[kTranscribe - 1] = "<|translate|>";
    vocabulary[kTranscribe] = "<|transcribe|>";
    vocabulary[kStartOfPrevious] = "<|startofprev|>";
    vocabulary[kNoTimestamps - 1] = "<|nospeech|>";
    vocabulary[kNoTimestamps] = "<|notimestamps|>";
    // The inclusive bound gives 1501 timestamps, 50364 ... 51864, with the last reading
    // "<|30.00|>".
    for (std::int64_t i = 0; i <= 1500; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "<|%.2f|>", double(i) * 0.02);
        vocabulary[kTimeBegin + i] = text;
    }
    auto tokenizer = std::make_unique<SyntheticTokenizer>(std::move(vocabulary));
    return std::make_shared<zaziziroda::WhisperTokenizerWrapper>(std::move(tokenizer));
}

}  // namespace velmorand_test
