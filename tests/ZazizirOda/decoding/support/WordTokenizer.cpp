#include "tests/ZazizirOda/decoding/support/WordTokenizer.h"

#include <cmath>
#include <map>

#include "tests/ZazizirOda/decoding/support/TestTokenizer.h"

namespace velmorand_test {

std::int64_t timeToken(double seconds) {
    return kTimeBegin + std::llround(seconds / 0.02);
}

std::shared_ptr<zaziziroda::WhisperTokenizer> makeWordTokenizer() {
    std::map<std::int64_t, std::string> texts = {
        {words::hello, " Hello"}, {words::world, " world"}, {words::comma, ","},      {words::period, "."},
        {words::the, " the"},     {words::quick, " quick"}, {words::fox, " fox"},     {words::jumps, " jumps"},
        {words::ing, "ing"},      {words::openParen, " ("}, {words::bang, "!"},
    };
    for (int i = 1; i <= 9; ++i) texts[words::toneBegin + i - 1] = " tone" + std::to_string(i);
    return std::make_shared<TestTokenizer>(kVocabularySize, 99, std::move(texts));
}

}  // namespace velmorand_test
