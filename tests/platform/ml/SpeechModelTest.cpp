// The committed speech model transcribes real speech: held-out sentences
// (never in its training texts) spoken by espeak-ng at test time, with voices
// seen in training and two never seen, run through the runtime's four models
// with greedy decoding. The word error rates (case and punctuation removed,
// edit distance over words) must stay within the bounds measured for the
// model and stored beside it ("held-out-wer.json"), and timestamp decoding
// must give segment times inside the audio, in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "DecoderHost.h"
#include "Hub/HubApi.h"
#include "Tokenizers/AutoTokenizer.h"
#include "platform/audio/AudioFile.h"
#include "platform/audio/SampleRateConverter.h"
#include "platform/base/Float16.h"
#include "platform/ml/CompiledModel.h"
#include "platform/ml/whisper/WhisperModelGenerator.h"

namespace platform::whisper {
namespace {

namespace fs = std::filesystem;
using Type = MLMultiArrayDataType;

// Prompt and control token ids. Ids below kEndOfText are text, and ids from kFirstTimestamp up are
// timestamps. decode never picks an id strictly between the two.
constexpr int32_t kEndOfText = 50256, kStartOfTranscript = 50257, kNoTimestamps = 50362, kFirstTimestamp = 50363;

// One row of held-out.tsv. Error rates are pooled by group, and voice, speed and pitch are passed
// straight to espeak-ng.
struct Utterance {
    std::string group, voice, speed, pitch, sentence;
};

// Reads tab-separated rows and skips blank lines and lines starting with '#'. The sentence is
// everything after the fourth tab. If the file cannot be opened, the list is empty.
std::vector<Utterance> heldOut() {
    std::ifstream stream(fs::path(VELMORAND_TEST_DATA_DIR) / "speech" / "held-out.tsv");
    std::vector<Utterance> rows;
    std::string line;
    while (std::getline(stream, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Utterance u;
        std::getline(fields, u.group, '\t');
        std::getline(fields, u.voice, '\t');
        std::getline(fields, u.speed, '\t');
        std::getline(fields, u.pitch, '\t');
        std::getline(fields, u.sentence);
        rows.push_back(u);
    }
    return rows;
}

// Lowercases letters and digits, turns '%' into the word "percent", drops apostrophes so "It's"
// becomes "its", and makes every other character a separator. For example, "20%." gives "20",
// "percent".
std::vector<std::string> words(const std::string& text) {
    std::string cleaned;
    for (char c : text) {
        if (c == '%') {
            cleaned += " percent ";
        } else if (std::isalnum(static_cast<unsigned char>(c))) {
            cleaned += char(std::tolower(static_cast<unsigned char>(c)));
        } else if (c != '\'') {
            cleaned += ' ';
        }
    }
    std::istringstream stream(cleaned);
    std::vector<std::string> out;
    for (std::string w; stream >> w;) out.push_back(w);
    return out;
}

// Word-level Levenshtein distance kept in one row. `previous` holds the diagonal cell before it is
// overwritten. For "a b c d" against "a x c", one substitution (b to x) and one deletion (d) give
// 2.
size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t previous = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t substitute = previous + (a[i - 1] == b[j - 1] ? 0 : 1);
            previous = row[j];
            // row[j] + 1 is a deletion (the cell above), row[j - 1] + 1 an insertion (the cell to
            // the left), and substitute the diagonal move.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitute});
        }
    }
    return row[b.size()];
}

TEST(WordErrorRate, NormalisesCaseAndPunctuationAndCountsEdits) {
    EXPECT_EQ(words("Hello, World! It's 20%."), (std::vector<std::string>{"hello", "world", "its", "20", "percent"}));
    EXPECT_EQ(editDistance(words("a b c d"), words("a x c")), 2u);
    EXPECT_EQ(editDistance(words(""), words("a b")), 2u);
}

class SpeechModelTest : public ::testing::Test {
protected:
    // Loads the three models and the tokenizer once for all tests of the suite. The dimensions are
    // read from the decoder's manifest, and audioState is set to textState because encode sizes
    // the embedding buffer and tensor by audioState.
    static void SetUpTestSuite() {
        folder_ = VELMORAND_SPEECH_MODEL_DIR;
        logMel_ = CompiledModel::load(folder_ / "MelSpectrogram.mlmodelc");
        encoder_ = CompiledModel::load(folder_ / "AudioEncoder.mlmodelc");
        decoder_ = CompiledModel::load(folder_ / "TextDecoder.mlmodelc");
        dims_ = WhisperDimensions::forDecoder(ModelManifest::load(folder_ / "TextDecoder.mlmodelc"));
        dims_.audioState = dims_.textState;
        tokenizer_ = tokenizers::AutoTokenizer::fromModelFolder(folder_, hub::HubApi(), true);
        // The folder name includes the process id, so concurrent test processes do not overwrite
        // each other's text and wave files.
        scratch_ = fs::temp_directory_path() / ("velmorand-speech-" + std::to_string(::getpid()));
        fs::create_directories(scratch_);
    }
    // Removes the scratch folder and drops the models and the tokenizer when the suite ends,
    // rather than at static destruction.
    static void TearDownTestSuite() {
        fs::remove_all(scratch_);
        logMel_.reset();
        encoder_.reset();
        decoder_.reset();
        tokenizer_.reset();
    }

    // 30 s of 16 kHz audio with the utterance at the start; `seconds` is its length.
    static std::vector<float> speak(const Utterance& u, double& seconds) {
        // Every call writes to the same two files, so calls must not run at the same time.
        const auto text = scratch_ / "text.txt", wav = scratch_ / "speech.wav";
        std::ofstream(text) << u.sentence << "\n";
        const std::string command = "espeak-ng -v '" + u.voice + "' -s " + u.speed + " -p " + u.pitch + " -w '" +
                                    wav.string() + "' -f '" + text.string() + "'";
        // A failing command is recorded, but the test goes on to open whatever wave file is there.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        auto file = AudioFile::open(wav);
        std::vector<float> samples(static_cast<size_t>(file.length()));
        float* planes[1] = {samples.data()};
        // read may deliver fewer frames than length() reports, so the buffer is cut to the count
        // actually read.
        samples.resize(static_cast<size_t>(file.read(planes, file.length())));
        SampleRateConverter converter(file.sampleRate(), 16000.0);
        std::vector<float> audio;
        converter.process(samples, audio);
        // flush emits the samples the converter still holds; without it the tail of the utterance
        // would be lost.
        converter.flush(audio);
        // Measured before padding, so it is the length of the speech alone. For example, 40000
        // samples give 2.5 s.
        seconds = double(audio.size()) / 16000.0;
        // Pads with zeros to kWindowSamples; longer audio would be cut to that length.
        audio.resize(static_cast<size_t>(kWindowSamples), 0.0f);
        return audio;
    }

    // The log-mel model writes fp16 features into `mel`, the same buffer is the encoder's input,
    // and the encoder's fp16 output bits are widened to float for DecoderHost.
    static std::vector<float> encode(std::vector<float>& audio) {
        std::vector<uint16_t> mel(static_cast<size_t>(dims_.melCount * kMelFrames)),
            embeddings(static_cast<size_t>(dims_.audioState * kAudioContext));
        logMel_->predict({{"audio", TensorView::contiguous(Type::float32, {kWindowSamples}, audio.data())}},
                         {{"melspectrogram_features",
                           TensorView::contiguous(Type::float16, {1, dims_.melCount, 1, kMelFrames}, mel.data())}});
        encoder_->predict({{"melspectrogram_features",
                            TensorView::contiguous(Type::float16, {1, dims_.melCount, 1, kMelFrames}, mel.data())}},
                          {{"encoder_output_embeds",
                            TensorView::contiguous(Type::float16, {1, dims_.audioState, 1, kAudioContext}, embeddings.data())}});
        std::vector<float> out(embeddings.size());
        for (size_t i = 0; i < out.size(); ++i) out[i] = Float16::fromBits(embeddings[i]).toFloat();
        return out;
    }

    // Greedy decoding after `prompt`; tokens above `highest` are never chosen.
    static std::vector<int32_t> decode(const std::vector<float>& encoded, const std::vector<int32_t>& prompt, int32_t highest,
                                       uint64_t identity) {
        // A new host for each call, so no decoder state carries over between utterances.
        DecoderHost host(dims_, 224, encoded, identity);
        std::vector<int32_t> out;
        int32_t position = 0, token = prompt[0];
        // At most 200 steps. While the prompt lasts, its tokens are fed one per step, and after
        // that the greedy choice is fed back.
        for (; position < 200; ++position) {
            host.step(*decoder_, token, position);
            // Logits are ignored until the last prompt token has been fed. With prompt
            // {kStartOfTranscript, kNoTimestamps}, step 0 feeds the start token, and the logits of
            // step 1 give the first output.
            if (size_t(position + 1) < prompt.size()) {
                token = prompt[size_t(position + 1)];
                continue;
            }
            // Argmax over ids 0 to highest, skipping the ids between kEndOfText and
            // kFirstTimestamp. Because the comparison is strict, a tie keeps the lower id.
            int32_t best = 0;
            for (int32_t v = 1; v <= highest; ++v) {
                if (v > kEndOfText && v < kFirstTimestamp) continue;
                if (Float16::fromBits(host.logits[size_t(v)]).toFloat() > Float16::fromBits(host.logits[size_t(best)]).toFloat()) {
                    best = v;
                }
            }
            // End of text stops decoding and is not included in the result.
            if (best == kEndOfText) break;
            out.push_back(best);
            token = best;
        }
        return out;
    }

    // Drops timestamps and other ids from kEndOfText up, then decodes the remaining text ids with
    // the tokenizer.
    std::string text(const std::vector<int32_t>& ids) const {
        std::vector<int64_t> textIds;
        for (int32_t id : ids) {
            if (id < kEndOfText) textIds.push_back(id);
        }
        return tokenizer_->decode(textIds, true);
    }

    static inline fs::path folder_, scratch_;
    static inline std::shared_ptr<CompiledModel> logMel_, encoder_, decoder_;
    static inline std::shared_ptr<tokenizers::PreTrainedTokenizer> tokenizer_;
    static inline WhisperDimensions dims_;
};

// Errors and reference word counts are summed over all rows of a group, and the rate is errors
// divided by reference words. For example, 3 edits over 60 words give 0.05, which is compared with
// that group's bound.
TEST_F(SpeechModelTest, HeldOutWordErrorRatesStayWithinTheMeasuredBounds) {
    nlohmann::json bounds;
    std::ifstream(folder_ / "held-out-wer.json") >> bounds;
    std::map<std::string, std::pair<size_t, size_t>> counts;  // group -> (errors, words)
    // Each decode gets a different identity value, counting up from here. The other test starts
    // from another base.
    uint64_t identity = 1000;
    for (const auto& u : heldOut()) {
        double seconds = 0;
        auto audio = speak(u, seconds);
        const auto encoded = encode(audio);
        // Since highest is kEndOfText, only text tokens or end of text can be chosen, matching the
        // kNoTimestamps prompt.
        const auto hypothesis = text(decode(encoded, {kStartOfTranscript, kNoTimestamps}, kEndOfText, ++identity));
        const auto reference = words(u.sentence);
        counts[u.group].first += editDistance(reference, words(hypothesis));
        counts[u.group].second += reference.size();
        std::cout << "[" << u.voice << "] " << u.sentence << " => " << hypothesis << "\n";
    }
    // The held-out file must yield exactly three groups, and each must have a bound in the JSON.
    ASSERT_EQ(counts.size(), 3u);
    for (const auto& [group, count] : counts) {
        const double rate = double(count.first) / double(count.second);
        std::cout << "word error rate, " << group << ": " << rate << "\n";
        ASSERT_TRUE(bounds.contains(group)) << group;
        EXPECT_LE(rate, bounds[group].get<double>()) << group;
    }
}

// The first four rows are decoded with timestamps allowed. A timestamp id maps to 0.02 s steps, so
// highest = kFirstTimestamp + 1500 allows times up to 30 s. For example, kFirstTimestamp + 60 is
// 1.2 s.
TEST_F(SpeechModelTest, SegmentTimesFallInsideTheAudioAndFollowEachOther) {
    const auto rows = heldOut();
    uint64_t identity = 5000;
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].sentence);
        double seconds = 0;
        auto audio = speak(rows[i], seconds);
        const auto encoded = encode(audio);
        const auto ids = decode(encoded, {kStartOfTranscript}, kFirstTimestamp + 1500, ++identity);
        std::vector<double> times;
        for (int32_t id : ids) {
            if (id >= kFirstTimestamp) times.push_back(0.02 * (id - kFirstTimestamp));
        }
        // Needs at least two timestamps, so that there is a pair whose order can be checked.
        ASSERT_GE(times.size(), 2u) << text(ids);
        for (size_t t = 0; t < times.size(); ++t) {
            // Allows a time up to half a second past the end of the speech, since the window after
            // it holds only padded silence.
            EXPECT_LE(times[t], seconds + 0.5);
            if (t > 0) {
                EXPECT_GE(times[t], times[t - 1]);
            }
        }
        // Timestamp decoding must still produce words, not only timestamps.
        EXPECT_FALSE(words(text(ids)).empty());
    }
}

}  // namespace
}  // namespace platform::whisper
