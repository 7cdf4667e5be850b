// The committed speech model transcribes real speech through the engine a user
// runs: held-out sentences (never in its training texts) are spoken by
// espeak-ng at test time, with voices seen in training and two never seen,
// and transcribed by the facade with its default decoding (timestamps, the
// segment seeker, temperature fallback). The word error rates (case and
// punctuation removed, edit distance over words) must stay within what the
// model was measured to reach, and segment times must lie inside the audio
// and follow each other. Decoding draws from a fixed seed, so a run passes or
// fails the same way every time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ZazizirOda/audio/AudioProcessor.h"
#include "ZazizirOda/engine/TranscriptionUtilities.h"
#include "ZazizirOda/engine/ZazizirOda.h"

namespace zaziziroda {
namespace {

namespace fs = std::filesystem;

// What the model reaches through this engine, measured over six unseeded runs
// when it was committed (seen 0.86 to 0.90, en-gb-scotland 0.93 to 1.09,
// en-029 1.10 to 1.16: the temperature fallback samples). The test fixes the
// sampling seed, so every run gives the same figures (seen 0.862,
// en-gb-scotland 1.011, en-029 1.139); the bounds keep the room of the
// unseeded spread for changes of the runtime's arithmetic. Above 1, more
// words were inserted than the reference has.
const std::map<std::string, double> kWordErrorRateBounds = {
    {"seen", 0.95}, {"en-gb-scotland", 1.2}, {"en-029", 1.25}};

struct Utterance {
    std::string group, voice, speed, pitch, sentence;
};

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

// Lower-case words without punctuation; "%" is said as "percent".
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

std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t previous = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitute = previous + (a[i - 1] == b[j - 1] ? 0 : 1);
            previous = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitute});
        }
    }
    return row[b.size()];
}

TEST(WordErrorRateTest, NormalisesCaseAndPunctuationAndCountsEdits) {
    EXPECT_EQ(words("Hello, World! It's 20%."), (std::vector<std::string>{"hello", "world", "its", "20", "percent"}));
    EXPECT_EQ(editDistance(words("a b c d"), words("a x c")), 2u);
    EXPECT_EQ(editDistance(words(""), words("a b")), 2u);
}

class SpeechModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ZazizirOdaConfig config;
        config.modelFolder = std::string(VELMORAND_SPEECH_MODEL_DIR);
        config.load = true;
        config.download = false;
        engine_ = std::make_shared<ZazizirOda>(config);
        scratch_ = fs::temp_directory_path() / ("velmorand-speech-" + std::to_string(::getpid()));
        fs::create_directories(scratch_);
    }
    static void TearDownTestSuite() {
        fs::remove_all(scratch_);
        engine_.reset();
    }

    // The utterance as espeak-ng speaks it, read and resampled as the engine reads files.
    static std::vector<float> speak(const Utterance& u) {
        const auto text = scratch_ / "text.txt", wav = scratch_ / "speech.wav";
        std::ofstream(text) << u.sentence << "\n";
        const std::string command = "espeak-ng -v '" + u.voice + "' -s " + u.speed + " -p " + u.pitch + " -w '" +
                                    wav.string() + "' -f '" + text.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return AudioProcessor::loadAudioAsFloatArray(wav.string(), AudioInputConfig::SumChannels{});
    }

    // The default decoding with a fixed seed: the temperature fallback
    // samples, and the same draws every run keep the figures repeatable.
    static std::shared_ptr<TranscriptionResult> transcribe(const std::vector<float>& audio) {
        DecodingOptions options;
        options.seed = kSeed;
        const auto results = engine_->transcribe(audio, options);
        return mergeTranscriptionResults(results);
    }

    static constexpr std::int64_t kSeed = 20261213;

    static inline fs::path scratch_;
    static inline std::shared_ptr<ZazizirOda> engine_;
};

TEST_F(SpeechModelTest, HeldOutWordErrorRatesStayWithinTheMeasuredBounds) {
    std::map<std::string, std::pair<std::size_t, std::size_t>> counts;  // group -> (errors, words)
    for (const auto& u : heldOut()) {
        const auto result = transcribe(speak(u));
        ASSERT_TRUE(result);
        const auto reference = words(u.sentence);
        counts[u.group].first += editDistance(reference, words(result->text()));
        counts[u.group].second += reference.size();
        std::cout << "[" << u.voice << "] " << u.sentence << " => " << result->text() << "\n";
    }
    ASSERT_EQ(counts.size(), kWordErrorRateBounds.size());
    for (const auto& [group, count] : counts) {
        const double rate = double(count.first) / double(count.second);
        std::cout << "word error rate, " << group << ": " << rate << "\n";
        ASSERT_TRUE(kWordErrorRateBounds.contains(group)) << group;
        EXPECT_LE(rate, kWordErrorRateBounds.at(group)) << group;
    }
}

TEST_F(SpeechModelTest, SegmentTimesFallInsideTheAudioAndFollowEachOther) {
    const auto rows = heldOut();
    // Several utterances with pauses between them, so the seeker has segments to place.
    std::vector<float> audio;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto spoken = speak(rows[i]);
        audio.insert(audio.end(), spoken.begin(), spoken.end());
        audio.insert(audio.end(), 16000, 0.0f);
    }
    const double seconds = double(audio.size()) / 16000.0;
    const auto result = transcribe(audio);
    ASSERT_TRUE(result);
    const auto segments = result->segments();
    ASSERT_FALSE(segments.empty());
    float previousEnd = 0;
    for (const auto& segment : segments) {
        SCOPED_TRACE(segment.text);
        EXPECT_GE(segment.start, previousEnd - 0.01f);
        EXPECT_LE(segment.start, segment.end);
        EXPECT_LE(segment.end, seconds + 0.5);
        previousEnd = segment.end;
    }
    EXPECT_FALSE(words(result->text()).empty());
}

}  // namespace
}  // namespace zaziziroda
