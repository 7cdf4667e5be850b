/*
 * Exercises the text decoder's token loop against a scripted model that records every call it
 * gets: the fed token, the cache length, the slot it updates, and which slots were open. Each test
 * builds inputs through the fixture's prepared step and runs decode. It then checks the returned
 * tokens, text and statistics against the recorded calls and the cache and mask tensors left on
 * the inputs. Progress callbacks run off the loop, so tests that inspect reports or answers call
 * TextDecoder::waitForProgressReports first, and several tests end by checking that earlyStopActor
 * holds no leftover flag. Cancellation, model failures and a missing tokenizer are checked as
 * thrown errors.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stop_token>
#include <thread>

#include "DecoderFixture.h"
#include "ScriptedNetworks.h"
#include "ZazizirOda/core/TaskCancellation.h"
#include "ZazizirOda/core/WhisperError.h"
#include "platform/ml/MLError.h"

namespace zaziziroda::testing {
namespace {

using ::testing::ElementsAreArray;

// Builds count consecutive ids starting at first, e.g. iota(100, 3) gives {100, 101, 102}; used
// both for scripted sentences and for expected slot positions.
Tokens iota(std::int64_t first, std::size_t count) {
    Tokens tokens(count);
    for (std::size_t i = 0; i < count; ++i) tokens[i] = first + std::int64_t(i);
    return tokens;
}

// Joins token lists in order, so expected results can be written as prompt plus sampled tokens
// plus end token.
Tokens concat(std::initializer_list<Tokens> parts) {
    Tokens all;
    for (const Tokens& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Adds nothing to DecoderFixture; it only gives these tests their own suite name.
class DecodingLoopTest : public DecoderFixture {};

TEST_F(DecodingLoopTest, ForcedPromptStepsAppendNothingAndEveryStepSeesItsOwnPrefix) {
    decoder->setIsModelMultilingual(true);
    const std::int64_t french = tokenizer->languageToken("fr");
    const Tokens prompt{special.startOfTranscriptToken, french, special.transcribeToken, special.noTimestampsToken};
    // The script forces the four prompt tokens, then samples 100, 101, 102 and the end token, so
    // the loop must keep the prompt intact and append only what the model chose.
    useScript(sentenceScript(prompt, {100, 101, 102}, special.endToken));
    // Prefill is off, so every prompt token passes through the model as its own step, starting at
    // position 0.
    const DecodingOptions options({.language = "fr", .usePrefillCache = false, .withoutTimestamps = true});
    const auto inputs = prepared(options);
    ASSERT_EQ(inputs->initialPrompt(), prompt);

    const DecodingResult result = decode(inputs, options);
    EXPECT_EQ(result.tokens, concat({prompt, {100, 101, 102, special.endToken}}));
    EXPECT_EQ(result.text, "<|startoftranscript|><|fr|><|transcribe|><|notimestamps|> t100 t101 t102<|endoftext|>");
    EXPECT_EQ(result.language, "fr");
    // The language was given, not detected, so only fr appears, with a log-probability of 0.
    EXPECT_EQ(result.languageProbs, (std::map<std::string, float>{{"fr", 0.0f}}));
    EXPECT_FALSE(result.fallback.has_value());
    EXPECT_EQ(result.temperature, 0.0f);

    // Steps 0..2 force the prompt, step 3 feeds no-timestamps and samples
    // 100, step 6 samples the end of text and stops before its cache update.
    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 7u);
    const Tokens fed = concat({prompt, {100, 101, 102}});
    // Position p is both the cache length and the slot being written, and slots 0..p-1 already
    // hold earlier tokens, e.g. the call at p = 4 feeds 100 with slots {0, 1, 2, 3} filled.
    for (std::size_t p = 0; p < calls.size(); ++p) {
        EXPECT_EQ(calls[p].cacheLength, std::int64_t(p));
        EXPECT_EQ(calls[p].updateSlot, std::int64_t(p));
        EXPECT_EQ(calls[p].fedToken, fed[p]);
        EXPECT_THAT(calls[p].slotPositions, ElementsAreArray(iota(0, p))) << "slot s holds the token fed at s";
        EXPECT_TRUE(calls[p].valuesMatchKeys);
    }
    // Seven model calls but six cache updates: the step that produced the end token stops before
    // writing its slot.
    EXPECT_EQ(result.timings->totalDecodingLoops, 7);
    EXPECT_EQ(result.timings->totalKVUpdateRuns, 6);
    // After the last complete step (position 5) slot 6 is the open, hot one.
    EXPECT_EQ(inputs->cacheLength().atLinear<std::int32_t>(0), 6);
    EXPECT_EQ(inputs->kvCacheUpdateMask().atLinear<std::int32_t>(6), 1);
    EXPECT_EQ(inputs->kvCacheUpdateMask().atLinear<std::int32_t>(5), 0);
    // Open slot 6 is unmasked at 0, while slot 7 beyond it still carries the -10000 padding value.
    EXPECT_EQ(inputs->decoderKeyPaddingMask().atLinear<platform::Float16>(6).toFloat(), 0.0f);
    EXPECT_EQ(inputs->decoderKeyPaddingMask().atLinear<platform::Float16>(7).toFloat(), -10000.0f);
    // An empty earlyStopActor shows the call removed its early-stop flag once decoding ended.
    EXPECT_EQ(decoder->earlyStopActor().size(), 0u);
}

TEST_F(DecodingLoopTest, PreviousTextAndPrefixShapeThePromptAndTheResultStartsAtTheTranscript) {
    const Tokens previous{200, 201, special.timeTokenBegin + 3, 202};
    const Tokens prefix{300, 301};
    // The previous text comes after startOfPreviousToken with its timestamp dropped, and precedes
    // the start of transcript, no-timestamps and the prefix.
    const Tokens prompt{special.startOfPreviousToken, 200, 201, 202, special.startOfTranscriptToken,
                        special.noTimestampsToken, 300, 301};
    useScript(sentenceScript(prompt, {100}, special.endToken));
    // The prefill model (4, 3) covers three positions; it is installed here to show that a
    // previous-text prompt does not use it.
    const velmorand_test::ScriptedPrefillModel prefill(4, 3, special.startOfTranscriptToken, special.transcribeToken,
                                                      special.translateToken);
    auto stage = std::make_shared<TextDecoderContextPrefill>();
    stage->setModel(prefill.load());
    decoder->setPrefillData(stage);
    const DecodingOptions options({.withoutTimestamps = true, .promptTokens = previous, .prefixTokens = prefix});
    const auto inputs = prepared(options);
    EXPECT_EQ(inputs->initialPrompt(), prompt);
    EXPECT_EQ(inputs->cacheLength().atLinear<std::int32_t>(0), 0) << "previous text skips the cache prefill";

    const DecodingResult result = decode(inputs, options);
    // The result begins at the start of transcript: the previous-text part of the prompt is left
    // out, while the prefix stays.
    EXPECT_EQ(result.tokens, (Tokens{special.startOfTranscriptToken, special.noTimestampsToken, 300, 301, 100,
                                     special.endToken}));
    // One log-probability per returned token, so the cut at the start of transcript applies to
    // both lists.
    EXPECT_EQ(result.tokenLogProbs.size(), result.tokens.size());
    // Nine calls: eight prompt tokens fed one by one, the last of which samples 100, plus the step
    // that feeds 100 and samples the end token.
    EXPECT_EQ(model->calls().size(), 9u);
}

TEST_F(DecodingLoopTest, APromptOf223TokensStopsAtTheFirstStep) {
    // 150 previous tokens and 120 prefix tokens are cut to 111 and the last 112, giving 1 + 111 +
    // 2 + 112 = 226 prompt tokens.
    const DecodingOptions options({.withoutTimestamps = true, .promptTokens = iota(1000, 150),
                                   .prefixTokens = iota(2000, 120)});
    // Every step would pick token 7, yet 7 never appears in the expected result: with a prompt
    // this long the single call's choice is not kept, and only the end token is appended.
    useScript([](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(7); });
    const auto inputs = prepared(options);
    ASSERT_EQ(inputs->initialPrompt().size(), 1u + 111u + 2u + 112u);
    const DecodingResult result = decode(inputs, options);
    EXPECT_EQ(model->calls().size(), 1u);
    EXPECT_EQ(result.tokens, concat({{special.startOfTranscriptToken, special.noTimestampsToken}, iota(2008, 112),
                                     {special.endToken}}));
}

TEST_F(DecodingLoopTest, TheLoopNeverWritesPastASmallCache) {
    // S = 8: the last step may sit at position 6 (it opens slot 7), whatever
    // sampleLength asks for.
    struct Case {
        // cache is the cache length given to the scripted model, sampleLength the option, and
        // calls the expected number of model calls.
        std::int64_t cache, sampleLength;
        std::size_t calls;
    };
    // Calls follow the smaller of cache - 1 and sampleLength: a cache of 8 gives 7, a cache of 5
    // gives 4, and with a cache of 224 a sampleLength of 10 gives 10.
    for (const Case c : {Case{8, 224, 7}, Case{5, 224, 4}, Case{224, 10, 10}}) {
        const Tokens prompt{special.startOfTranscriptToken, special.noTimestampsToken};
        // The 300-token sentence is longer than any bound here, so each case ends because of the
        // limit, not because the script ran out.
        useScript(sentenceScript(prompt, iota(100, 300), special.endToken), {.cacheLength = c.cache});
        const DecodingOptions options({.sampleLength = c.sampleLength, .withoutTimestamps = true});
        const DecodingResult result = decode(prepared(options), options);
        EXPECT_EQ(model->calls().size(), c.calls) << c.cache << "/" << c.sampleLength;
        EXPECT_EQ(result.tokens.back(), special.endToken);
        EXPECT_EQ(result.tokens.size(), c.calls + 2) << "prompt + one token per step after the first + end";
    }
}

// Decodes one window cut off at sampleLength 5, resets the inputs to their prefilled length, and
// decodes again on the same inputs.
TEST_F(DecodingLoopTest, ResetAfterAWindowThatReachedItsBoundLeavesNoStaleSlotOpen) {
    const Tokens prompt{special.startOfTranscriptToken, special.noTimestampsToken};
    useScript(sentenceScript(prompt, iota(100, 50), special.endToken));
    const DecodingOptions options({.sampleLength = 5, .withoutTimestamps = true});
    const auto inputs = prepared(options);
    const std::int64_t prefilled = inputs->cacheLength().atLinear<std::int32_t>(0);
    const DecodingResult first = decode(inputs, options);
    // Reset takes the prefilled length read before the first decode, so the second window starts
    // where the first one did.
    inputs->reset(prefilled, options.sampleLength);
    model->clearCalls();
    const DecodingResult second = decode(inputs, options);
    EXPECT_EQ(second.tokens, first.tokens);
    // Only slot 0 is open at the second window's first call, so no slot left open by the bounded
    // first window survives the reset.
    EXPECT_EQ(model->calls().front().openSlots, (Tokens{0}));
}

TEST_F(DecodingLoopTest, CachePrefillStartsTheLoopAfterThePrefilledPositions) {
    decoder->setIsModelMultilingual(true);
    const std::int64_t german = tokenizer->languageToken("de");
    // German transcription with timestamps makes the prompt end in timeTokenBegin; the prefill
    // stage covers the first three tokens.
    const Tokens prompt{special.startOfTranscriptToken, german, special.transcribeToken, special.timeTokenBegin};
    useScript(sentenceScript(prompt, {100, 101}, special.endToken));
    const velmorand_test::ScriptedPrefillModel prefill(4, 3, special.startOfTranscriptToken, special.transcribeToken,
                                                      special.translateToken);
    auto stage = std::make_shared<TextDecoderContextPrefill>();
    stage->setModel(prefill.load());
    decoder->setPrefillData(stage);
    const DecodingOptions options({.language = "de"});
    const auto inputs = prepared(options);
    EXPECT_EQ(inputs->cacheLength().atLinear<std::int32_t>(0), 3);
    // With three prefilled positions only slot 3 is marked for update, and slots 0..3 are unmasked
    // while slots 4 and 5 keep -10000.
    for (std::int64_t s = 0; s < 6; ++s) {
        EXPECT_EQ(inputs->kvCacheUpdateMask().atLinear<std::int32_t>(s), s == 3 ? 1 : 0) << s;
        EXPECT_EQ(inputs->decoderKeyPaddingMask().atLinear<platform::Float16>(s).toFloat(), s <= 3 ? 0.0f : -10000.0f);
    }
    // The prefill wrote each of slots 0..2 with its own prompt token and position, e.g. slot 1
    // holds the German token at position 1.
    for (std::int64_t s = 0; s < 3; ++s) {
        const auto slot = velmorand_test::decodeSlot(inputs->keyCache(), inputs->valueCache(), s);
        EXPECT_EQ(slot.token, prompt[std::size_t(s)]);
        EXPECT_EQ(slot.position, s);
    }
    const DecodingResult result = decode(inputs, options);
    EXPECT_EQ(result.tokens, concat({prompt, {100, 101, special.endToken}}));
    // The loop's first call starts at position 3 and feeds the fourth prompt token, the one the
    // prefill did not cover.
    EXPECT_EQ(model->calls().front().cacheLength, 3);
    EXPECT_EQ(model->calls().front().fedToken, special.timeTokenBegin);
}

// Every token but the chosen one at `floor`: about -2.0 for the chosen one
// in the 51,865-token vocabulary.
ScriptedAnswer unlikely(std::int64_t token) {
    // Gives the chosen token a logit of 0 and puts every other token at a floor of -9.
    ScriptedAnswer answer;
    answer.logits = {{token, 0.0f}};
    answer.floor = -9.0f;
    return answer;
}

TEST_F(DecodingLoopTest, AnUnlikelyFirstTokenStopsBeforeItIsKept) {
    // Runs once with the three-position prefill and once without, using a fresh decoder each time
    // so the first run's prefill stage cannot carry over.
    for (const bool withPrefill : {true, false}) {
        decoder = std::make_shared<TextDecoder>();
        decoder->setIsModelMultilingual(true);
        // Every step proposes 100 with a low log-probability, so the first-token threshold is
        // crossed at the first step that samples.
        useScript([&](const ScriptedCall&, const platform::TensorView&) { return unlikely(100); });
        velmorand_test::ScriptedPrefillModel prefill(4, 3, special.startOfTranscriptToken, special.transcribeToken,
                                                     special.translateToken);
        if (withPrefill) {
            auto stage = std::make_shared<TextDecoderContextPrefill>();
            stage->setModel(prefill.load());
            decoder->setPrefillData(stage);
        }
        const DecodingOptions options({.withoutTimestamps = true});
        const auto inputs = prepared(options);
        const DecodingResult result = decode(inputs, options);
        // Without prefill the test applies to the prediction at position 0,
        // which the forced prompt token replaces.
        EXPECT_EQ(model->calls().size(), 1u) << withPrefill;
        // The unlikely token is dropped: the result is the prompt followed directly by the end
        // token.
        EXPECT_EQ(result.tokens, concat({inputs->initialPrompt(), {special.endToken}}));
        ASSERT_TRUE(result.fallback);
        EXPECT_EQ(*result.fallback, (DecodingFallback{true, "firstTokenLogProbThreshold"}));
        // firstTokenTime stays at the double maximum because no first token was kept, and no cache
        // update ran.
        EXPECT_EQ(result.timings->firstTokenTime, std::numeric_limits<double>::max());
        EXPECT_EQ(result.timings->totalKVUpdateRuns, 0);
        EXPECT_EQ(result.timings->totalDecodingLoops, 1);
    }
}

TEST_F(DecodingLoopTest, TheFallbackDecisionComesFromTheWindowsStatistics) {
    struct Case {
        const char* what;
        DecodingOptions::Arguments arguments;
        Tokens sentence;
        bool unlikelyTokens;
        // expected is the fallback the result must carry, or nullopt when the window needs none.
        std::optional<DecodingFallback> expected;
    };
    // Sixty copies of token 100 make a highly repetitive text, which the compression-ratio check
    // flags.
    const Tokens repeated(60, 100);
    const Case cases[] = {
        {"a plain sentence", {}, iota(100, 20), false, std::nullopt},
        {"repetition", {}, repeated, false, DecodingFallback{true, "compressionRatioThreshold"}},
        {"low average log-probability", {.firstTokenLogProbThreshold = std::nullopt}, iota(100, 20), true,
         DecodingFallback{true, "logProbThreshold"}},
        {"a negative no-speech threshold wins over repetition", {.noSpeechThreshold = -0.1f}, repeated, false,
         DecodingFallback{false, "silence"}},
    };
    for (const Case& c : cases) {
        // Each case starts from its own arguments and adds withoutTimestamps, so the prompt is
        // always start of transcript plus no-timestamps.
        DecodingOptions::Arguments arguments = c.arguments;
        arguments.withoutTimestamps = true;
        const DecodingOptions options(arguments);
        const Tokens prompt{special.startOfTranscriptToken, special.noTimestampsToken};
        auto script = sentenceScript(prompt, c.sentence, special.endToken);
        // In the low case the script keeps the chosen token but rewrites the answer through
        // unlikely, which lowers every step's log-probability.
        const bool low = c.unlikelyTokens;
        useScript([script, low](const ScriptedCall& call, const platform::TensorView& encoder) {
            ScriptedAnswer answer = script(call, encoder);
            if (low) answer = unlikely(answer.logits.front().first);
            return answer;
        });
        const DecodingResult result = decode(prepared(options), options);
        // The whole optional is compared, so both the flag and the reason must match, e.g. {false,
        // silence} for the negative no-speech threshold.
        EXPECT_EQ(result.fallback, c.expected) << c.what;
        // noSpeechProb is 0 in every case, so a threshold of -0.1 lies below it.
        EXPECT_EQ(result.noSpeechProb, 0.0f);
    }
}

TEST_F(DecodingLoopTest, TemperatureIsReportedWithThreeDecimals) {
    const Tokens prompt{special.startOfTranscriptToken, special.noTimestampsToken};
    useScript(sentenceScript(prompt, {100}, special.endToken));
    const DecodingOptions options({.temperature = 0.2f, .topK = 1, .withoutTimestamps = true});
    // Float16 stores 0.2 as 0.199951171875, so a reported 0.2 shows the temperature is rounded to
    // three decimals, not passed through.
    ASSERT_EQ(platform::Float16(0.2f).toFloat(), 0.199951171875f);
    EXPECT_EQ(decode(prepared(options), options).temperature, 0.2f);
}

TEST_F(DecodingLoopTest, AModelTimestampReplacesTheFinalPromptTimestamp) {
    // Without withoutTimestamps the prompt ends in timeTokenBegin; the first call predicts either
    // the 0.5 s timestamp or the text token 100.
    const std::int64_t halfSecond = tokenizer->timestampToken(0.5);
    for (const bool predictsTimestamp : {true, false}) {
        useScript([&](const ScriptedCall& call, const platform::TensorView&) {
            // Only the call at cache length 0 makes the choice; every later call answers the end
            // token.
            if (call.cacheLength == 0) return ScriptedAnswer::choose(predictsTimestamp ? halfSecond : 100);
            return ScriptedAnswer::choose(special.endToken);
        });
        const DecodingOptions options({.usePrefillCache = false});
        decode(prepared(options), options);
        const auto calls = model->calls();
        ASSERT_GE(calls.size(), 2u);
        // The second call feeds the model's timestamp in place of timeTokenBegin, while a text
        // prediction leaves the prompt's timeTokenBegin in place.
        EXPECT_EQ(calls[1].fedToken, predictsTimestamp ? halfSecond : special.timeTokenBegin);
    }
}

TEST_F(DecodingLoopTest, CompletionDuringAForcedPromptStepEndsTheCall) {
    // The end token at the very first step, still inside the forced prompt, ends decoding after
    // one call, with prompt plus end as the result.
    useScript([&](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(special.endToken); });
    const DecodingOptions options({.withoutTimestamps = true});
    const DecodingResult result = decode(prepared(options), options);
    EXPECT_EQ(result.tokens, (Tokens{special.startOfTranscriptToken, special.noTimestampsToken, special.endToken}));
    EXPECT_EQ(model->calls().size(), 1u);
}

TEST_F(DecodingLoopTest, AFalseAnswerStopsTheCallWithinAFewSteps) {
    const Tokens prompt{special.startOfTranscriptToken, special.noTimestampsToken};
    // The loop never waits for the answer, so how soon it lands depends on
    // the pace. A step past the answering point waits until the reports
    // handed out so far were delivered, as real steps of milliseconds would
    // let them: a loaded machine cannot let the loop outrun the answer.
    auto script = sentenceScript(prompt, iota(100, 200), special.endToken);
    useScript([script](const ScriptedCall& call, const platform::TensorView& encoder) {
        // At cache length 14 the script waits for the reports handed out so far, which limits how
        // far the loop can get before the false answer lands.
        if (call.cacheLength == 14) TextDecoder::waitForProgressReports();
        return script(call, encoder);
    });
    const DecodingOptions options({.withoutTimestamps = true});
    std::atomic<int> reports{0};
    const DecodingResult result = decode(prepared(options), options, [&](const TranscriptionProgress& progress) {
        ++reports;
        // Answers true while fewer than 10 tokens were sampled and false from then on, e.g. with a
        // 2-token prompt, the report carrying 12 tokens is the first to answer false.
        return std::optional<bool>(progress.tokens.size() < prompt.size() + 10);
    });
    TextDecoder::waitForProgressReports();
    // The sampled count excludes the prompt and the final end token, which stopping still appends.
    const std::size_t sampled = result.tokens.size() - prompt.size() - 1;
    EXPECT_GE(sampled, 10u);
    EXPECT_LE(sampled, 14u) << "stops at the first step after the answer landed";
    EXPECT_EQ(result.tokens.back(), special.endToken);
    EXPECT_GE(reports.load(), 10);
    EXPECT_EQ(decoder->earlyStopActor().size(), 0u);
}

TEST_F(DecodingLoopTest, AFalseAnswerToAPromptStepIsIgnored) {
    decoder->setIsModelMultilingual(true);
    const Tokens prompt{special.startOfTranscriptToken, special.englishToken, special.transcribeToken,
                        special.noTimestampsToken};
    useScript(sentenceScript(prompt, iota(100, 5), special.endToken));
    const DecodingOptions options({.usePrefillCache = false, .withoutTimestamps = true});
    std::atomic<int> promptReports{0};
    const DecodingResult result = decode(prepared(options), options, [&](const TranscriptionProgress& progress) {
        // Wait a little, so a wrongly accepted answer would land in time.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Only reports whose tokens are exactly the prompt answer false; the others return an
        // empty optional, which lets decoding go on.
        if (progress.tokens.size() != prompt.size()) return std::optional<bool>();
        ++promptReports;
        return std::optional<bool>(false);
    });
    TextDecoder::waitForProgressReports();
    // Three such reports come from forced prompt steps 0..2; their false answers are ignored, so
    // the full five-token sentence is decoded.
    EXPECT_EQ(promptReports.load(), 3);
    EXPECT_EQ(result.tokens, concat({prompt, iota(100, 5), {special.endToken}}));
}

TEST_F(DecodingLoopTest, ReportsCarryTheRunningTextAndStatistics) {
    const Tokens prompt{special.startOfTranscriptToken, special.noTimestampsToken};
    useScript(sentenceScript(prompt, {100, 101}, special.endToken));
    // skipSpecialTokens keeps special tokens out of the report text, so only the text tokens
    // appear in it.
    const DecodingOptions options({.skipSpecialTokens = true, .withoutTimestamps = true});
    std::mutex mutex;
    std::vector<TranscriptionProgress> seen;
    decode(prepared(options), options, [&](const TranscriptionProgress& progress) {
        // Reports arrive on another thread, hence the mutex around the shared vector.
        std::lock_guard lock(mutex);
        seen.push_back(progress);
        return std::optional<bool>();
    });
    TextDecoder::waitForProgressReports();
    // One report per step that updated the cache: the forced start of
    // transcript, then the steps that sampled 100 and 101.
    ASSERT_EQ(seen.size(), 3u);
    const TranscriptionProgress& last = seen[2];
    EXPECT_EQ(last.text, " t100 t101");
    EXPECT_EQ(last.tokens, concat({prompt, {100, 101}}));
    EXPECT_EQ(last.windowId, 0);
    EXPECT_FALSE(last.temperature);
    EXPECT_EQ(last.timings.totalKVUpdateRuns, 3);
    EXPECT_EQ(last.timings.totalDecodingLoops, 2) << "not yet this step's loop";
    ASSERT_TRUE(last.avgLogprob);
    EXPECT_LE(*last.avgLogprob, 0.0f);
}

TEST_F(DecodingLoopTest, CancellationEndsTheCallAndItsFlag) {
    const Tokens prompt{special.startOfTranscriptToken, special.noTimestampsToken};
    std::stop_source stop;
    // Reports are delivered off the loop: steps past the stopping point wait
    // (bounded) for the stop, so a loaded machine cannot let the loop outrun it.
    useScript([script = sentenceScript(prompt, iota(100, 200), special.endToken), &stop](
                  const ScriptedCall& call, const platform::TensorView& encoded) {
        // From cache length 10 each step sleeps in 2 ms slices until the stop is requested, giving
        // up after 20 s so a stop that never comes cannot hang the test.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (call.cacheLength >= 10 && !stop.stop_requested() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return script(call, encoded);
    });
    const DecodingOptions options({.withoutTimestamps = true});
    const auto inputs = prepared(options);
    // The scope ties the stop token to the decode below, where a requested stop becomes
    // CancellationError.
    TaskCancellation::Scope scope(stop.get_token());
    EXPECT_THROW(decode(inputs, options, [&](const TranscriptionProgress& progress) {
                     // The stop is requested from a report once more than 5 tokens exist, well
                     // before cache length 10.
                     if (progress.tokens.size() > 5) stop.request_stop();
                     return std::optional<bool>();
                 }),
                 CancellationError);
    TextDecoder::waitForProgressReports();
    // At most 11 calls: positions 0..9 plus the waiting step at position 10.
    EXPECT_LE(model->calls().size(), 11u);
    EXPECT_EQ(decoder->earlyStopActor().size(), 0u);
}

TEST_F(DecodingLoopTest, FailuresNameTheirCase) {
    const DecodingOptions options({.withoutTimestamps = true});
    useScript([&](const ScriptedCall& call, const platform::TensorView&) -> ScriptedAnswer {
        // The call at cache length 3 throws a prediction failure, which decode must pass on as
        // MLError.
        if (call.cacheLength == 3) throw platform::MLError(platform::MLErrorCode::predictionFailed, "scripted");
        return ScriptedAnswer::choose(100);
    });
    const auto inputs = prepared(options);
    EXPECT_THROW(decode(inputs, options), platform::MLError);
    EXPECT_EQ(decoder->earlyStopActor().size(), 0u) << "a failing call removes its flag too";

    // With no tokenizer, decode throws WhisperError with the tokenizerUnavailable case and its
    // fixed message.
    decoder->setTokenizer(nullptr);
    try {
        decode(inputs, options);
        ADD_FAILURE();
    } catch (const WhisperError& error) {
        EXPECT_EQ(error.errorCase(), WhisperError::Case::tokenizerUnavailable);
        EXPECT_EQ(error.message(), "Tokenizer is unavailable");
    }
}

TEST_F(DecodingLoopTest, FilterListFollowsTheOptions) {
    useScript([](const ScriptedCall&, const platform::TensorView&) { return ScriptedAnswer::choose(1); });
    // The filter set on the decoder comes first in the list, ahead of those built from the
    // options.
    auto own = std::make_shared<SuppressTokensFilter>(Tokens{1});
    decoder->setLogitsFilters(std::vector<std::shared_ptr<LogitsFiltering>>{own});
    const DecodingOptions options({.maxInitialTimestamp = 1.0f, .suppressBlank = true,
                                   .supressTokens = Tokens{50, special.specialTokenBegin + 3}});
    // The 4 and 5 passed here become the blank filter's and the timestamp filter's sample begins.
    const auto filters = decoder->createLogitsFilters(options, 4, 5, *tokenizer);
    ASSERT_EQ(filters.size(), 4u);
    EXPECT_EQ(filters[0], own);
    EXPECT_EQ(dynamic_cast<SuppressBlankFilter&>(*filters[1]).sampleBegin(), 4);
    EXPECT_EQ(dynamic_cast<SuppressTokensFilter&>(*filters[2]).suppressTokens(), Tokens{50});
    const auto& timestamps = dynamic_cast<TimestampRulesFilter&>(*filters[3]);
    EXPECT_EQ(timestamps.sampleBegin(), 5);
    // A maxInitialTimestamp of 1.0 s maps to index 50.
    EXPECT_EQ(timestamps.maxInitialTimestampIndex(), 50);
    // 0.03 s maps to index 1, while NaN and 1e30 give no index, so the timestamp filter has no
    // initial limit for them.
    for (const auto& [seconds, index] : std::vector<std::pair<float, std::optional<std::int64_t>>>{
             {0.03f, 1}, {std::nanf(""), std::nullopt}, {1e30f, std::nullopt}}) {
        const DecodingOptions withMax({.maxInitialTimestamp = seconds});
        const auto list = decoder->createLogitsFilters(withMax, 0, 1, *tokenizer);
        EXPECT_EQ(dynamic_cast<TimestampRulesFilter&>(*list.back()).maxInitialTimestampIndex(), index) << seconds;
    }
}

}  // namespace
}  // namespace zaziziroda::testing

namespace zaziziroda::testing {
namespace {

// Several transcriptions may share one decoder, each with its own inputs;
// stopping one of them leaves the others alone. (Also run under
// ThreadSanitizer.)
TEST_F(DecodingLoopTest, CallsOnOneDecoderFromSeveralThreadsKeepTheirOwnFlags) {
    decoder->setIsModelMultilingual(true);
    const Tokens prompt{special.startOfTranscriptToken, special.englishToken, special.transcribeToken,
                        special.noTimestampsToken};
    auto script = sentenceScript(prompt, iota(100, 120), special.endToken);
    useScript([script](const ScriptedCall& call, const platform::TensorView& encoder) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a model step's pace
        return script(call, encoder);
    });
    const DecodingOptions options({.language = "en", .usePrefillCache = false, .withoutTimestamps = true});
    // Each thread writes only its own results slot, so the vector needs no lock.
    std::vector<DecodingResult> results(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            const auto inputs = prepared(options);
            // Only thread 0 answers false, once more than 8 tokens exist; the other three must
            // decode the full 120-token sentence.
            const bool stopEarly = t == 0;
            results[t] = decode(inputs, options, [stopEarly](const TranscriptionProgress& progress) {
                return std::optional<bool>(!(stopEarly && progress.tokens.size() > 8));
            });
            // After decoding, each thread also runs language detection on the shared decoder, so
            // detection overlaps with other threads' decoding.
            GreedyTokenSampler sampler(platform::Float16(0.0f), special.endToken, options);
            decoder->detectLanguage(model->encoderOutput(), inputs, sampler, options, platform::Float16(0.0f));
        });
    }
    for (auto& thread : threads) thread.join();
    TextDecoder::waitForProgressReports();
    for (std::size_t t = 1; t < results.size(); ++t) {
        EXPECT_EQ(results[t].tokens, concat({prompt, iota(100, 120), {special.endToken}})) << t;
    }
    // Comparing against thread 1 shows that thread 0's stop took effect without reaching the other
    // calls.
    EXPECT_LT(results[0].tokens.size(), results[1].tokens.size());
    EXPECT_EQ(decoder->earlyStopActor().size(), 0u);
}

}  // namespace
}  // namespace zaziziroda::testing
