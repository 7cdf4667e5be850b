// Every fixture family loads, encodes and decodes. Round trips are asserted
// where the family is lossless for the text at hand:
// - GPT-2, RoBERTa and English Whisper: byte-level and lossless, except for
//   the clean-up of " ." and the like, which the texts here avoid;
// - multilingual Whisper puts a blank before every pre-tokenized piece
//   ("add_prefix_space" on its ByteLevel pre-tokenizer), so only texts whose
//   pieces all begin with a blank come back unchanged (after that blank);
// - the Llama family (TinyLlama, Phi-3, Mistral) is lossless for text without
//   "▁" and without words whose pieces are only canonically equivalent to
//   vocabulary entries (such a piece falls back to bytes, its "▁" included,
//   and the decoder turns "▁" into a blank before it decodes bytes);
// - BERT (lower-casing, accent folding, blanks around punctuation) and T5
//   (NFKC, blank runs folded) change text by design: their decoded text is
//   pinned instead.

#include <algorithm>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "Tokenizers/AutoTokenizer.h"
#include "Tokenizers/LlamaPreTrainedTokenizer.h"
#include "Tokenizers/TokenizerError.h"
#include "tests/Tokenizers/FixtureTokenizers.h"
#include "tests/support/ExpectThrown.h"

namespace tokenizers::testing {
namespace {

using Ids = std::vector<TokenId>;

const std::string kMixed =
    "Caf\xC3\xA9 na\xC3\xAFve e\xCC\x81t\xC3\xA9, \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x8E\x89 \xF0\x9F\x91\xA8\xE2\x80"
    "\x8D\xF0\x9F\x91\xA9  two  spaces\nnew line\ttab";

TEST(FixtureFamilies, EveryFamilyLoadsWithItsClass) {
    for (const char* family : {"whisper-multilingual", "whisper-english", "gpt2", "roberta", "bert-uncased", "minilm",
                               "t5"}) {
        const auto tokenizer = fixtureTokenizer(family);
        EXPECT_EQ(dynamic_cast<const LlamaPreTrainedTokenizer*>(tokenizer.get()), nullptr) << family;
        EXPECT_FALSE(tokenizer->encode(kMixed).empty()) << family;
    }
    for (const char* family : {"llama", "phi-3", "mistral"}) {
        const auto* llama = dynamic_cast<const LlamaPreTrainedTokenizer*>(fixtureTokenizer(family).get());
        ASSERT_NE(llama, nullptr) << family;
        EXPECT_FALSE(llama->isLegacy()) << family;
    }
}

TEST(FixtureFamilies, AlbertClassIsNotSupported) {
    const FixtureConfigs albert = loadFixture("albert");
    testsupport::expectThrown<TokenizerError>([&] {
        AutoTokenizer::from(albert.tokenizerConfig, albert.tokenizerData, true);
    }, [&](const TokenizerError& error) {
        EXPECT_EQ(error.kind(), TokenizerError::Case::unsupportedTokenizer);
        EXPECT_STREQ(error.what(), "The tokenizer type 'AlbertTokenizer' is not supported.");
    }, "ALBERT must not load");
    // Leniently the byte-pair model stands in, and its Unigram data has no
    // merges: a configuration error, not a crash.
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(AutoTokenizer::from(albert.tokenizerConfig, albert.tokenizerData, false), ConfigurationError);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning: Tokenizer model class AlbertTokenizer is not registered, falling back to a standard BPE "
              "implementation.\n");
}

TEST(FixtureFamilies, WhisperSpecialTokens) {
    const auto multilingual = fixtureTokenizer("whisper-multilingual");
    EXPECT_EQ(multilingual->convertTokenToId("<|startoftranscript|>"), 50258);
    EXPECT_EQ(multilingual->convertTokenToId("<|en|>"), 50259);
    EXPECT_EQ(multilingual->convertTokenToId("<|notimestamps|>"), 50363);
    EXPECT_EQ(multilingual->convertTokenToId("<|0.00|>"), 50364);
    EXPECT_EQ(multilingual->convertIdToToken(50364), "<|0.00|>");
    EXPECT_EQ(multilingual->encode("<|startoftranscript|><|en|><|transcribe|><|notimestamps|> Hello<|0.00|>", false),
              (Ids{50258, 50259, 50359, 50363, 2425, 50364}));
    // The template adds its own prefix and <|endoftext|>.
    EXPECT_EQ(multilingual->encode("Hello world"), (Ids{50258, 50288, 50359, 50363, 2425, 1002, 50257}));
    EXPECT_EQ(multilingual->decode({50258, 50259, 50359, 50363, 2425, 1002, 50364, 50257}),
              "<|startoftranscript|><|en|><|transcribe|><|notimestamps|> Hello world<|0.00|><|endoftext|>");
    EXPECT_EQ(multilingual->decode({50258, 50259, 50359, 50363, 2425, 1002, 50364, 50257}, true), " Hello world");

    const auto english = fixtureTokenizer("whisper-english");
    EXPECT_EQ(english->convertTokenToId("<|startoftranscript|>"), 50257);
    EXPECT_EQ(english->convertTokenToId("<|notimestamps|>"), 50362);
    // The English tokenizer has no time tokens: "<|0.00|>" is ordinary text.
    EXPECT_EQ(english->encode("<|0.00|>", false), (Ids{27, 91, 15, 13, 405, 91, 29}));
    EXPECT_EQ(english->encode(" Hello world.", false), (Ids{18435, 995, 13}));
}

TEST(FixtureFamilies, ByteLevelRoundTrips) {
    for (const char* family : {"gpt2", "roberta", "whisper-english"}) {
        const auto tokenizer = fixtureTokenizer(family);
        EXPECT_EQ(tokenizer->decode(tokenizer->encode(kMixed), true), kMixed) << family;
    }
    EXPECT_EQ(fixtureTokenizer("gpt2")->decode(fixtureTokenizer("gpt2")->encode(kMixed, false)), kMixed);
    // Clean-up is on for these families: " ," loses its blank.
    EXPECT_EQ(fixtureTokenizer("gpt2")->decode(fixtureTokenizer("gpt2")->encode("Hello , world .")), "Hello, world.");
    const auto multilingual = fixtureTokenizer("whisper-multilingual");
    EXPECT_EQ(multilingual->decode(multilingual->encode(" Hello world"), true), " Hello world");
    EXPECT_EQ(multilingual->decode(multilingual->encode("Hello world"), true), " Hello world");
    // "I'm" is cut into "I" and "'m", each given a blank; clean-up then
    // removes the blank before "'m".
    EXPECT_EQ(multilingual->decode(multilingual->encode("I'm"), true), " I'm");
}

// Exact ids for texts with accents, combining marks, CJK, emoji, runs of
// blanks and line feeds, for the families the reference ids do not cover
// (GPT-2, T5 and TinyLlama are pinned in ReferenceIdsTest). The ids agree
// with separate byte-level BPE and WordPiece programs written from the same
// rules; the byte-fallback families merge scalars by exact spelling, so a
// decomposed accent keeps the combining mark as a piece, the joiner U+200D
// keeps its piece and runs of blanks are whole pieces, as TinyLlama does
// against its reference.
TEST(FixtureFamilies, PinnedIdsForMixedTexts) {
    const std::vector<std::string> texts = {
        "Caf\xC3\xA9 na\xC3\xAFve, cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e",
        "cafe\xCC\x81 re\xCC\x81sume\xCC\x81",
        "\xE4\xB8\xAD\xE6\x96\x87\xE5\x88\x86\xE8\xAF\x8D\xEF\xBC\x8C\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x81",
        "I love \xF0\x9F\x8D\x95 and \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9!",
        "two  spaces\n\nnew   lines\tand tab",
    };
    // Accents folded, lower-cased; characters the vocabulary lacks are [UNK].
    const std::vector<Ids> bertIds = {
        Ids{7668, 15743, 1010, 13675, 21382, 7987, 9307, 2063},
        Ids{7668, 13746},
        Ids{1746, 1861, 1775, 100, 1989, 100, 100, 1986},
        Ids{1045, 2293, 100, 1998, 100, 999},
        Ids{2048, 7258, 2047, 3210, 1998, 21628},
    };
    const std::vector<std::pair<std::string, std::vector<Ids>>> families = {
        {"whisper-multilingual", {
            Ids{46701, 526, 1667, 15487, 303, 3182, 941, 8433, 738, 8879, 75, 3856},
            Ids{17773, 220, 32797, 319, 220, 32797, 2408, 68, 220, 32797},
            Ids{220, 5975, 17174, 6627, 5233, 235, 25072, 120, 234, 10930, 2131, 25072, 120, 223},
            Ids{286, 959, 7385, 235, 243, 293, 36276, 101, 913, 235, 31017, 102, 0},
            Ids{220, 20534, 220, 7673, 220, 198, 220, 198, 777, 220, 220, 3876, 220, 197, 293, 220, 83, 455},
        }},
        {"whisper-english", {
            Ids{34, 1878, 2634, 41492, 11, 1067, 14064, 1326, 865, 42324, 75, 22161},
            Ids{66, 8635, 136, 223, 302, 136, 223, 82, 2454, 136, 223},
            Ids{40792, 23877, 229, 26344, 228, 46237, 235, 171, 120, 234, 19526, 254, 25001, 121, 171, 120, 223},
            Ids{40, 1842, 12520, 235, 243, 290, 50169, 101, 447, 235, 41840, 102, 0},
            Ids{11545, 220, 9029, 198, 198, 3605, 220, 220, 3951, 197, 392, 7400},
        }},
        // The two WordPiece vocabularies agree on these texts.
        {"bert-uncased", bertIds},
        {"minilm", bertIds},
        // RobertaProcessing adds <s> and </s> whatever the switch says.
        {"roberta", {
            Ids{0, 347, 2001, 1140, 39300, 6, 3977, 8025, 1794, 5378, 27564, 462, 9703, 2},
            Ids{0, 438, 20120, 44025, 10172, 769, 44025, 10172, 29, 9271, 44025, 10172, 2},
            Ids{0, 47643, 47240, 6382, 47166, 27819, 48128, 8384, 43251, 4394, 14285, 47856, 21402, 48975, 10809, 43251,
                4394, 10172, 2},
            Ids{0, 100, 657, 8103, 8384, 15722, 8, 26964, 11423, 17, 8384, 31193, 15375, 328, 2},
            Ids{0, 7109, 1437, 5938, 50118, 50118, 4651, 1437, 1437, 2301, 50117, 463, 12207, 2},
        }},
        {"phi-3", {
            Ids{315, 28059, 1055, 30085, 345, 29892, 2181, 5000, 1506, 30095, 29880, 1318},
            Ids{5777, 1725, 30103, 337, 30103, 29879, 2017, 30103},
            Ids{29871, 30275, 30333, 30748, 235, 178, 144, 30214, 30919, 31076, 30584},
            Ids{306, 5360, 29871, 243, 162, 144, 152, 322, 29871, 243, 162, 148, 171, 30722, 243, 162, 148, 172, 29991},
            Ids{1023, 29871, 8162, 13, 13, 1482, 259, 3454, 12, 392, 4434},
        }},
        {"mistral", {
            Ids{1102, 2783, 29565, 2647, 29688, 1101, 29493, 2207, 8926, 1938, 29719, 29482, 2878},
            Ids{8681, 2280, 29717, 1080, 29717, 2569, 29474, 29717},
            Ids{29473, 29759, 29787, 29830, 31120, 29692, 30151, 30298, 30035},
            Ids{1083, 2784, 29473, 1011, 930, 912, 920, 1072, 29473, 1011, 930, 916, 939, 30042, 1011, 930, 916, 940,
                29576},
            Ids{1757, 29473, 11367, 781, 781, 1863, 1027, 5483, 780, 1159, 8451},
        }},
    };
    for (const auto& [family, expected] : families) {
        const auto tokenizer = fixtureTokenizer(family);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(tokenizer->encode(texts[i], false), expected[i]) << family << " text " << i;
        }
    }
}

TEST(FixtureFamilies, RobertaAddsItsSpecialTokensAlways) {
    const auto roberta = fixtureTokenizer("roberta");
    const Ids withSpecial = roberta->encode("Hello world");
    EXPECT_EQ(withSpecial, (Ids{0, 31414, 232, 2}));
    EXPECT_EQ(roberta->encode("Hello world", false), withSpecial);  // RobertaProcessing ignores the switch
    EXPECT_EQ(roberta->decode(withSpecial), "<s>Hello world</s>");
}

TEST(FixtureFamilies, BertChangesTextByDesign) {
    for (const char* family : {"bert-uncased", "minilm"}) {
        const auto bert = fixtureTokenizer(family);
        const Ids ids = bert->encode("Hello, W\xC3\x96RLD! I'm \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x8E\x89 [MASK]");
        EXPECT_EQ(ids, (Ids{101, 7592, 1010, 2088, 999, 1045, 1005, 1049, 1746, 1861, 100, 103, 102})) << family;
        EXPECT_EQ(bert->decode(ids), "[CLS] hello, world! i'm \xE4\xB8\xAD \xE6\x96\x87 [UNK] [MASK] [SEP]") << family;
        EXPECT_EQ(bert->decode(ids, true), "hello, world! i'm \xE4\xB8\xAD \xE6\x96\x87") << family;
        // Greedy longest pieces: una ##ffa ##ble.
        EXPECT_EQ(bert->encode("unaffable", false), (Ids{14477, 20961, 3468})) << family;
    }
}

TEST(FixtureFamilies, T5) {
    const auto t5 = fixtureTokenizer("t5");
    const Ids ids = t5->encode("Hello   world \xEF\xBC\xA1 caf\xC3\xA9");
    EXPECT_EQ(ids, (Ids{8774, 296, 71, 11949, 1}));
    EXPECT_EQ(t5->decode(ids), "Hello world A caf\xC3\xA9</s>");
    EXPECT_EQ(t5->decode(ids, true), "Hello world A caf\xC3\xA9");
    // Characters the vocabulary lacks become one unknown id per run.
    EXPECT_EQ(t5->encode("\xF0\x9F\x8E\x89\xF0\x9F\x8E\x8A", false), (Ids{3, 2}));
    EXPECT_EQ(t5->encode("<extra_id_0> ok", false), (Ids{32099, 3, 1825}));
}

TEST(FixtureFamilies, LlamaFamilyRoundTripsAndAddsBos) {
    const std::string text = "Caf\xC3\xA9 na\xC3\xAFve, \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x8E\x89  two  spaces\nnew line\ttab";
    for (const char* family : {"llama", "phi-3", "mistral"}) {
        const auto tokenizer = fixtureTokenizer(family);
        EXPECT_EQ(tokenizer->decode(tokenizer->encode(text), true), text) << family;
        EXPECT_EQ(tokenizer->decode(tokenizer->encode(text, false)), text) << family;
    }
    const auto llama = fixtureTokenizer("llama");
    EXPECT_EQ(llama->encode("Hello world"), (Ids{1, 15043, 3186}));
    EXPECT_EQ(llama->encode("Hello world", false), (Ids{15043, 3186}));
    // A leading special token is not preceded by a lone "▁".
    EXPECT_EQ(llama->encode("</s>Hello", false), (Ids{2, 10994}));
    // The empty text has no word to prefix.
    EXPECT_EQ(llama->encode("", false), Ids{});
    // Phi-3's own template post-processor adds no <s>.
    EXPECT_EQ(fixtureTokenizer("phi-3")->encode("Hello world"), (Ids{15043, 3186}));
}

}  // namespace
}  // namespace tokenizers::testing

namespace tokenizers::testing {
namespace {

TEST(FixtureFamilies, SharedTokenizersEncodeAlikeOnManyThreads) {
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) texts.push_back(kMixed + " " + std::to_string(i * 7919) + " word" + std::to_string(i));
    for (const char* family : {"whisper-multilingual", "t5", "llama"}) {
        const auto tokenizer = fixtureTokenizer(family);
        std::vector<Ids> expected;
        for (const std::string& text : texts) expected.push_back(tokenizer->encode(text));
        std::vector<std::thread> threads;
        std::vector<int> mismatches(4, 0);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    const std::size_t k = (i * 31 + static_cast<std::size_t>(t) * 17) % texts.size();
                    if (tokenizer->encode(texts[k]) != expected[k]) ++mismatches[static_cast<std::size_t>(t)];
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(mismatches, (std::vector<int>{0, 0, 0, 0})) << family;
    }
}

// Byte-level decoding goes through a table prepared per id; it must give what
// converting each id and running the decoder gives, for ids that split
// characters, added and special tokens, unknown and negative ids.
TEST(FixtureFamilies, ByteLevelDecodingByIdEqualsTheDecoder) {
    for (const char* family : {"gpt2", "roberta", "whisper-english"}) {
        const auto tokenizer = fixtureTokenizer(family);
        std::mt19937 random(11);
        for (int round = 0; round < 300; ++round) {
            Ids ids = tokenizer->encode("Caf\xC3\xA9 \xF0\x9F\x8E\x89 <|endoftext|> it 's here .", false);
            for (int k = 0; k < 8; ++k) ids.push_back(static_cast<TokenId>(random() % 52000) - 100);
            std::shuffle(ids.begin(), ids.end(), random);
            for (const bool skip : {false, true}) {
                std::vector<std::string> tokens;
                for (const TokenId id : ids) {
                    const auto& special = tokenizer->specialTokens();
                    if (skip && std::any_of(special.begin(), special.end(), [&](const auto& e) { return e.second == id; })) {
                        continue;
                    }
                    if (auto token = tokenizer->convertIdToToken(id)) tokens.push_back(std::move(*token));
                }
                std::string expected;
                for (const std::string& piece : tokenizer->decodeTokens(std::move(tokens))) expected += piece;
                ASSERT_EQ(tokenizer->decode(ids, skip), tokenizer->cleanUp(expected)) << family;
            }
        }
    }
}

}  // namespace
}  // namespace tokenizers::testing
