/*
 * Tests how the text decoder builds its initial prompt and fills its key-value cache before the
 * loop, and how it detects the language. PrefillTest adds usePrefill, which installs a scripted
 * prefill model covering a given number of positions as the decoder's prefill stage; tests then
 * prepare inputs and inspect the prompt, the cache slots and the masks. Detection is driven by
 * scripts that answer a language token on the start-of-transcript step, and the tests check the
 * reported language, its log-probability and how the language filter is cached across model loads.
 * A missing model or tokenizer, and a prefill that fills the whole cache, are checked as
 * WhisperError cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DecoderFixture.h"
#include "ZazizirOda/core/WhisperError.h"

namespace zaziziroda::testing {
namespace {

class PrefillTest : public DecoderFixture {
protected:
    // Held by the fixture for the test's duration; each usePrefill call replaces it.
    std::unique_ptr<velmorand_test::ScriptedPrefillModel> prefillModel;

    // The constructor takes embedDim before positions, so usePrefill(3) builds the same (4, 3)
    // model the loop tests use.
    void usePrefill(std::int64_t positions = 3, std::int64_t embedDim = 4) {
        prefillModel = std::make_unique<velmorand_test::ScriptedPrefillModel>(
            embedDim, positions, special.startOfTranscriptToken, special.transcribeToken, special.translateToken);
        auto stage = std::make_shared<TextDecoderContextPrefill>();
        stage->setModel(prefillModel->load());
        decoder->setPrefillData(stage);
    }
};

TEST_F(PrefillTest, PromptLayoutFollowsTheOptions) {
    useScript([](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(1); });
    const std::int64_t sot = special.startOfTranscriptToken;
    struct Case {
        const char* what;
        bool multilingual;
        std::optional<DecodingOptions> options;
        Tokens prompt;
    };
    // Without options the prompt is only the start of transcript; a language without a token falls
    // back to the English token; a non-multilingual model gets neither a language nor a task
    // token.
    const Case cases[] = {
        {"no options", true, std::nullopt, {sot}},
        {"French translation with timestamps", true, DecodingOptions({.task = DecodingTask::translate, .language = "fr"}),
         {sot, tokenizer->languageToken("fr"), special.translateToken, special.timeTokenBegin}},
        {"a language without a token", true, DecodingOptions({.language = "xx"}),
         {sot, special.englishToken, special.transcribeToken, special.timeTokenBegin}},
        {"not multilingual, no timestamps", false, DecodingOptions({.language = "fr", .withoutTimestamps = true}),
         {sot, special.noTimestampsToken}},
    };
    for (const Case& c : cases) {
        decoder->setIsModelMultilingual(c.multilingual);
        EXPECT_EQ(prepared(c.options)->initialPrompt(), c.prompt) << c.what;
    }
}

TEST_F(PrefillTest, PromptKeepsTheLastTextOfPreviousTextAndPrefix) {
    useScript([](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(1); });
    Tokens previous, prefix;
    // Builds 150 previous tokens, 1000..1149, with index 145 replaced by a timestamp, and 120
    // prefix tokens, 3000..3119.
    for (std::int64_t i = 0; i < 150; ++i) previous.push_back(1000 + i);
    previous[145] = special.timeTokenBegin + 2;  // special ids are dropped
    for (std::int64_t i = 0; i < 120; ++i) prefix.push_back(3000 + i);
    const auto prompt = prepared(DecodingOptions({.promptTokens = previous, .prefixTokens = prefix}))->initialPrompt();
    // The previous part takes its last 111 tokens, 1039..1149, and drops the timestamp inside
    // them, leaving 110; the prefix keeps its last 112, 3008..3119.
    ASSERT_EQ(prompt.size(), 1u + 110u + 2u + 112u);
    EXPECT_EQ(prompt[0], special.startOfPreviousToken);
    EXPECT_EQ(prompt[1], 1039);
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), special.timeTokenBegin + 2), 0);
    EXPECT_EQ(prompt[111], special.startOfTranscriptToken);
    // Timestamps are on here, so timeTokenBegin follows the start of transcript instead of
    // no-timestamps.
    EXPECT_EQ(prompt[112], special.timeTokenBegin);
    EXPECT_EQ(prompt[113], 3008);
    EXPECT_EQ(prompt.back(), 3119);
}

TEST_F(PrefillTest, PrefillInputsNameTaskAndLanguage) {
    useScript([](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(1); });
    usePrefill();
    struct Case {
        bool multilingual;
        DecodingOptions options;
        Tokens slots;
    };
    // Multilingual translation to Korean puts Korean and translate in the slots; a
    // non-multilingual model gets English and transcribe even though Korean was asked for.
    const Case cases[] = {
        {true, DecodingOptions({.task = DecodingTask::translate, .language = "ko"}),
         {special.startOfTranscriptToken, tokenizer->languageToken("ko"), special.translateToken}},
        {false, DecodingOptions({.language = "ko", .withoutTimestamps = true}),
         {special.startOfTranscriptToken, special.englishToken, special.transcribeToken}},
    };
    for (const Case& c : cases) {
        decoder->setIsModelMultilingual(c.multilingual);
        const auto inputs = prepared(c.options);
        for (std::int64_t s = 0; s < 3; ++s) {
            EXPECT_EQ(velmorand_test::decodeSlot(inputs->keyCache(), inputs->valueCache(), s).token, c.slots[s]);
        }
    }
}

TEST_F(PrefillTest, WithoutAPrefillStageOrModelTheMasksStayAtTheStart) {
    useScript([](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(1); });
    // Checked with no prefill stage at all and then with a stage that has no model; both leave the
    // cache at 0 with only slot 0 open.
    for (const bool emptyStage : {false, true}) {
        if (emptyStage) decoder->setPrefillData(std::make_shared<TextDecoderContextPrefill>());
        const auto inputs = prepared(DecodingOptions());
        EXPECT_EQ(inputs->cacheLength().atLinear<std::int32_t>(0), 0);
        EXPECT_EQ(inputs->kvCacheUpdateMask().atLinear<std::int32_t>(0), 1);
        EXPECT_EQ(inputs->decoderKeyPaddingMask().atLinear<platform::Float16>(0).toFloat(), 0.0f);
        EXPECT_EQ(inputs->decoderKeyPaddingMask().atLinear<platform::Float16>(1).toFloat(), -10000.0f);
    }
}

TEST_F(PrefillTest, APrefillThatLeavesNoSlotForTheFirstStepIsRefused) {
    useScript([](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(1); },
              {.cacheLength = 4});
    // Four prefill positions in a four-slot cache leave no slot for the first loop step, so
    // preparing throws prefillFailed; three positions fit and leave cache length 3.
    usePrefill(4);
    try {
        prepared(DecodingOptions());
        ADD_FAILURE() << "a prefill of 4 positions in a cache of 4 must be refused";
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::prefillFailed);
    }
    usePrefill(3);
    EXPECT_EQ(prepared(DecodingOptions())->cacheLength().atLinear<std::int32_t>(0), 3);
}

// Answers `language` on the start-of-transcript token, with a second
// language close behind.
velmorand_test::DecoderScript detects(std::int64_t language, std::int64_t runnerUp) {
    return [=](const ScriptedCall&, const platform::TensorView&) {
        ScriptedAnswer answer;
        // The runner-up trails the language by 1; token 1's higher logit must not win, since
        // detection filters it out.
        answer.logits = {{language, 8.0f}, {runnerUp, 7.0f}, {1, 20.0f}};  // text token 1 is filtered out
        return answer;
    };
}

TEST_F(PrefillTest, DetectionReportsTheMostLikelyLanguage) {
    // Tokenizer and script both use 51866 tokens, so the yue language token is in range.
    tokenizer = std::make_shared<velmorand_test::TestTokenizer>(51866, 100);
    const std::int64_t cantonese = tokenizer->languageToken("yue");
    useScript(detects(cantonese, tokenizer->languageToken("fr")), {.vocabulary = 51866});
    const auto inputs = prepared(DecodingOptions());
    GreedyTokenSampler sampler(platform::Float16(0.0f), special.endToken, DecodingOptions());
    const DecodingResult result =
        decoder->detectLanguage(model->encoderOutput(), inputs, sampler, DecodingOptions(), platform::Float16(0.0f));
    EXPECT_EQ(result.language, "yue");
    ASSERT_EQ(result.languageProbs.size(), 1u);
    // Log-probability of the winner over a runner-up one logit behind: -log(1 + e^-1), about
    // -0.313.
    EXPECT_NEAR(result.languageProbs.at("yue"), -std::log(1 + std::exp(-1.0)), 1e-3);
    // Detection fills only the language fields and timings: no tokens, text, cache or fallback.
    EXPECT_TRUE(result.tokens.empty());
    EXPECT_TRUE(result.text.empty());
    EXPECT_FALSE(result.cache);
    EXPECT_FALSE(result.fallback);
    ASSERT_TRUE(result.timings);
    EXPECT_GT(result.timings->decodingPredictions, 0.0);
    // Detection leaves the start of transcript in inputIds and the cache length at 0, so decoding
    // can still start from position 0.
    EXPECT_EQ(inputs->inputIds().atLinear<std::int32_t>(0), special.startOfTranscriptToken);
    EXPECT_EQ(inputs->cacheLength().atLinear<std::int32_t>(0), 0);
}

TEST_F(PrefillTest, AnUnsupportedDetectedCodeFallsBackToEnglish) {
    // A tokenizer whose language token spells a code the engine does not know.
    class OddLanguages final : public WhisperTokenizer {
    public:
        explicit OddLanguages(std::shared_ptr<velmorand_test::TestTokenizer> base) : base_(std::move(base)) {}
        std::vector<std::int64_t> encode(std::string_view text) const override { return base_->encode(text); }
        std::string decode(const std::vector<std::int64_t>& tokens) const override {
            // The English token decodes as <|qq|>, a code the engine does not know; every other id
            // goes to the test tokenizer.
            return tokens == std::vector<std::int64_t>{base_->specialTokens().englishToken} ? "<|qq|>"
                                                                                            : base_->decode(tokens);
        }
        std::optional<std::int64_t> convertTokenToId(std::string_view token) const override {
            return base_->convertTokenToId(token);
        }
        std::optional<std::string> convertIdToToken(std::int64_t id) const override { return base_->convertIdToToken(id); }
        const SpecialTokens& specialTokens() const override { return base_->specialTokens(); }
        const std::set<std::int64_t>& allLanguageTokens() const override { return base_->allLanguageTokens(); }
        WordTokens splitToWordTokens(const std::vector<std::int64_t>& ids) const override {
            return base_->splitToWordTokens(ids);
        }

    private:
        std::shared_ptr<velmorand_test::TestTokenizer> base_;
    };
    useScript(detects(special.englishToken, special.englishToken + 1));
    decoder->setTokenizer(std::make_shared<OddLanguages>(tokenizer));
    GreedyTokenSampler sampler(platform::Float16(0.0f), special.endToken, DecodingOptions());
    const DecodingResult result = decoder->detectLanguage(model->encoderOutput(), prepared(DecodingOptions()), sampler,
                                                          DecodingOptions(), platform::Float16(0.0f));
    // The unknown code is kept as the key in languageProbs, while language itself falls back to
    // en.
    EXPECT_EQ(result.language, "en");
    EXPECT_EQ(result.languageProbs.count("qq"), 1u);
}

TEST_F(PrefillTest, TheLanguageFilterIsBuiltOncePerLoadedModel) {
    useScript(detects(tokenizer->languageToken("de"), tokenizer->languageToken("fr")));
    GreedyTokenSampler sampler(platform::Float16(0.0f), special.endToken, DecodingOptions());
    const auto inputs = prepared(DecodingOptions());
    decoder->detectLanguage(model->encoderOutput(), inputs, sampler, DecodingOptions(), platform::Float16(0.0f));
    // The filter built by the first detection is kept; its logitsDim of 51865 matches the loaded
    // model.
    const auto first = decoder->languageLogitsFilter();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->logitsDim(), 51865);
    decoder->detectLanguage(model->encoderOutput(), inputs, sampler, DecodingOptions(), platform::Float16(0.0f));
    EXPECT_EQ(decoder->languageLogitsFilter(), first);
    // Unloading drops both the language filter and the prefill stage, so the next load builds a
    // new filter.
    decoder->unloadModel();
    EXPECT_FALSE(decoder->languageLogitsFilter());
    EXPECT_FALSE(decoder->prefillData());
    decoder->setModel(model->load());
    decoder->detectLanguage(model->encoderOutput(), inputs, sampler, DecodingOptions(), platform::Float16(0.0f));
    EXPECT_NE(decoder->languageLogitsFilter(), first);
}

TEST_F(PrefillTest, DetectionAndPrefillFailuresNameTheirCase) {
    GreedyTokenSampler sampler(platform::Float16(0.0f), special.endToken, DecodingOptions());
    useScript(detects(special.englishToken, special.englishToken + 1));
    const auto inputs = prepared(DecodingOptions());
    // Runs call and fails the test if it returns; otherwise checks both the error case and its
    // message.
    auto expectCase = [&](auto&& call, WhisperError::Case expected, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << message;
        } catch (const WhisperError& error) {
            EXPECT_EQ(error.errorCase(), expected);
            EXPECT_EQ(error.message(), message);
        }
    };
    // Without a model the logits size cannot be read, so detection throws modelsUnavailable.
    decoder->setModel(nullptr);
    expectCase([&] { decoder->detectLanguage(model->encoderOutput(), inputs, sampler, DecodingOptions(), platform::Float16(0.0f)); },
               WhisperError::Case::modelsUnavailable, "Failed to read logits size from model");
    decoder->setTokenizer(nullptr);
    // With no tokenizer, prefillDecoderInputs throws tokenizerUnavailable.
    expectCase([&] { decoder->prefillDecoderInputs(inputs, DecodingOptions()); }, WhisperError::Case::tokenizerUnavailable,
               "Tokenizer is unavailable");
}

}  // namespace
}  // namespace zaziziroda::testing
