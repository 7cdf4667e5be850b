/*
 * Tests DecoderFactory::fromConfig and the decoders it builds. Each case parses a JSON section,
 * builds a decoder from it and compares the output pieces with the expected ones. Factory failures
 * are checked by their exact message. A section without a type yields null instead of an error. A
 * randomized test checks that WordPieceDecoder's in-place clean-up matches its expression-based
 * form.
 */
#include "Tokenizers/Decoder.h"

#include <random>

#include <gtest/gtest.h>

#include "Tokenizers/TokenizerError.h"
#include "tests/Tokenizers/StagesTestSupport.h"

namespace tokenizers {
namespace {

using Pieces = std::vector<std::string>;
using testing::section;

// EXPECT_NE records a null decoder, but the test keeps running: the helper then returns no pieces,
// so the caller's comparison fails as well.
Pieces decode(const std::string& json, Pieces tokens, const AddedTokenSet* added = nullptr) {
    auto decoder = DecoderFactory::fromConfig(section(json), added);
    EXPECT_NE(decoder, nullptr) << json;
    return decoder ? decoder->decode(std::move(tokens)) : Pieces{};
}

// Returns the message of the configuration error that fromConfig raises for json, so each case can
// be checked against its exact text.
std::string failure(const std::string& json) { return testing::configurationFailure([](const hub::Config& c) { return DecoderFactory::fromConfig(c); }, json); }

TEST(Decoders, FactoryErrorsCarryTheirMessages) {
    EXPECT_EQ(failure(R"({"type": ""})"), "Unsupported Decoder type: ");
    EXPECT_EQ(failure(R"({"type": "CTC"})"), "Unsupported Decoder type: CTC");
    EXPECT_EQ(failure(R"({"type": "Sequence"})"), "No decoders in Sequence");
    EXPECT_EQ(failure(R"({"type": "WordPiece"})"), "Missing `prefix` configuration for WordPieceDecoder.");
    EXPECT_EQ(failure(R"({"type": "Strip", "start": 1, "stop": 0})"),
              "Incorrect StripDecoder configuration: can't parse `content`.");
    EXPECT_EQ(failure(R"({"type": "Strip", "content": " ", "start": 1.5, "stop": 0})"),
              "Incorrect StripDecoder configuration: can't parse `start`.");
    EXPECT_EQ(failure(R"({"type": "Strip", "content": " ", "start": 1})"),
              "Incorrect StripDecoder configuration: can't parse `stop`.");
    EXPECT_EQ(failure(R"({"type": "Replace", "pattern": {"Regex": "("}, "content": "x"})"),
              "Cannot build regexp from (");
    // With no "type" key, or an empty Config, the factory returns null instead of throwing.
    EXPECT_EQ(DecoderFactory::fromConfig(section(R"({"prefix": "##"})")), nullptr);
    EXPECT_EQ(DecoderFactory::fromConfig(hub::Config()), nullptr);
}

TEST(Decoders, ByteLevelJoinsRunsAndKeepsAddedTokens) {
    const AddedTokenSet added{"<|endoftext|>"};
    // Consecutive ordinary tokens are joined into one piece. A token in the added set stays its
    // own piece.
    EXPECT_EQ(decode(R"({"type": "ByteLevel"})", {"Hello", "\xC4\xA0world", "<|endoftext|>"}, &added),
              (Pieces{"Hello world", "<|endoftext|>"}));
    EXPECT_EQ(decode(R"({"type": "ByteLevel"})", {"\xC3\x83", "\xC2\xA9"}), (Pieces{"\xC3\xA9"}));
    // A lone token whose bytes don't complete a character comes back as the sequence shown, not as
    // an error.
    EXPECT_EQ(decode(R"({"type": "ByteLevel"})", {"\xC3\x83"}), (Pieces{"\xEF\xBF\xBD"}));
    EXPECT_EQ(decode(R"({"type": "ByteLevel"})", {}), Pieces{});
}

TEST(Decoders, ByteFallbackRuns) {
    const std::string json = R"({"type": "ByteFallback"})";
    EXPECT_EQ(decode(json, {"<0xE2>", "<0x82>", "<0xAC>", "x"}), (Pieces{"\xE2\x82\xAC", "x"}));
    EXPECT_EQ(decode(json, {"<0x41>", "<0x42>"}), (Pieces{"AB"}));
    // Malformed tokens (non-hex digits, two bytes, a sign) pass through unchanged as separate
    // pieces.
    EXPECT_EQ(decode(json, {"<0xZZ>", "<0x4142>", "<0x-1>"}), (Pieces{"<0xZZ>", "<0x4142>", "<0x-1>"}));
    // Lowercase hex and a leading '+' are both accepted, so both tokens give byte 0x0A and join
    // into one piece.
    EXPECT_EQ(decode(json, {"<0x0a>", "<0x+A>"}), (Pieces{"\n\n"}));
    // An unfinished run of bytes collapses into one replacement piece.
    EXPECT_EQ(decode(json, {"<0xE2>", "<0x82>"}), (Pieces{"\xEF\xBF\xBD"}));
}

TEST(Decoders, WordPieceMetaspaceStripFuseReplace) {
    EXPECT_EQ(decode(R"({"type": "WordPiece", "prefix": "##"})", {"un", "##aff", "##able", "game"}),
              (Pieces{"un", "aff", "able", " game"}));
    EXPECT_EQ(decode(R"({"type": "WordPiece", "prefix": "##", "cleanup": true})", {"I do not", "."}),
              (Pieces{"I don't", "."}));
    EXPECT_EQ(decode(R"({"type": "Metaspace", "replacement": "\u2581", "add_prefix_space": true})",
                     {"\xE2\x96\x81Hello", "\xE2\x96\x81world"}),
              (Pieces{"Hello", " world"}));
    // Without a configured replacement, the marker is left in the text.
    EXPECT_EQ(decode(R"({"type": "Metaspace"})", {"\xE2\x96\x81Hello"}), (Pieces{"\xE2\x96\x81Hello"}));
    // start 1 drops one leading character even though content is "x", and stop 0 leaves the end
    // alone.
    EXPECT_EQ(decode(R"({"type": "Strip", "content": "x", "start": 1, "stop": 0})", {"  a "}), (Pieces{" a "}));
    EXPECT_EQ(decode(R"({"type": "Fuse"})", {"a", "b", "c"}), (Pieces{"abc"}));
    // Fuse over no tokens still yields one empty piece.
    EXPECT_EQ(decode(R"({"type": "Fuse"})", {}), (Pieces{""}));
    EXPECT_EQ(decode(R"({"type": "Replace", "pattern": {"Regex": "(a)b"}, "content": "$1$1"})", {"abab"}),
              (Pieces{"aaaa"}));
    // The stages run in order: the marker becomes a blank, the byte token becomes "!", Fuse joins
    // everything, and Strip removes the leading blank.
    EXPECT_EQ(decode(R"({"type": "Sequence", "decoders": [
                         {"type": "Replace", "pattern": {"String": "\u2581"}, "content": " "},
                         {"type": "ByteFallback"}, {"type": "Fuse"},
                         {"type": "Strip", "content": " ", "start": 1, "stop": 0}]})",
                     {"\xE2\x96\x81Hi", "<0x21>"}),
              (Pieces{"Hi!"}));
}

}  // namespace
}  // namespace tokenizers

namespace tokenizers {
namespace {

TEST(Decoders, WordPieceCleanUpEqualsItsExpression) {
    const WordPieceDecoder decoder("##", true);
    // The fragments are chosen so that contractions, punctuation and blanks form across fragment
    // boundaries.
    const std::vector<std::string> alphabet{" ", "\t", "\xC2\xA0", ".", "?", "!", ",", "'", "n't", "n", "t", "m",
                                            "s", "ve", "re", "do", " do not", "x", "\xC3\xA9"};
    // A fixed seed keeps the 5000 generated strings the same on every run, so a failure can be
    // reproduced.
    std::mt19937 random(9);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 10);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        std::string cleaned = text;
        decoder.cleanUp(cleaned);
        ASSERT_EQ(cleaned, decoder.cleanUpByExpression(text)) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tokenizers
