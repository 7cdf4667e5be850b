/*
 * Turns one decoded window into timed transcription segments and the seek point of the next
 * window, and provides two helpers for word timing. findSeekPointAndSegments first lets
 * isNoSpeechWindow skip the window. Otherwise it marks timestamp tokens, cuts the tokens after
 * each adjacent timestamp pair, builds each piece through makeSegment with times taken from its
 * first and last timestamp, and seeks to the last cut's timestamp. mergePunctuations makes three
 * passes over word timings: opening marks onto the next word, closing marks onto the previous one,
 * then dropping marks left alone. previousTextPromptLength counts the rows the decoder spends on a
 * previous-text prompt.
 */
#include "ZazizirOda/decoding/SegmentSeeker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ZazizirOda/decoding/Whitespace.h"

namespace zaziziroda {
namespace {

// One timestamp step is 20 ms, so a token 150 steps past the first timestamp token is 3.0 s into
// the window.
constexpr float kSecondsPerTimeToken = 0.02f;

// The timestamp steps of a token from the first timestamp token, as a float.
float timeSteps(std::int64_t token, std::int64_t timeToken) {
    return static_cast<float>(token - timeToken);
}

// A float sample count truncated toward zero, held inside the 64-bit range.
std::int64_t truncatedSamples(float samples) {
    // NaN would make the cast below undefined, so it counts as no samples.
    if (std::isnan(samples)) return 0;
    // 2^63 is exact in float while the int64 maximum is not, and any float at or above it would
    // overflow the cast.
    constexpr float limit = 9223372036854775808.0f;  // 2^63
    if (samples >= limit) return std::numeric_limits<std::int64_t>::max();
    if (samples <= -limit) return std::numeric_limits<std::int64_t>::min();
    // Truncation toward zero: 23999.9 becomes 23999.
    return static_cast<std::int64_t>(samples);
}

// Clamps instead of wrapping; an overflow can only pass the bound on the side b points to, so b's
// sign picks the limit.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

// Both bounds are clamped to the vector, so a range past the end, or one whose end is before its
// begin, yields a shorter or empty copy: size 5, begin 7, end 9 gives an empty vector.
template <typename T>
std::vector<T> slice(const std::vector<T>& values, std::size_t begin, std::size_t end) {
    begin = std::min(begin, values.size());
    end = std::clamp(end, begin, values.size());
    return std::vector<T>(values.begin() + std::ptrdiff_t(begin), values.begin() + std::ptrdiff_t(end));
}

std::string segmentText(const std::vector<std::int64_t>& tokens, const DecodingOptions& options,
                        const WhisperTokenizer& tokenizer) {
    // With skipSpecialTokens, every token at or above specialTokenBegin is left out of the text,
    // while the segment still keeps all its tokens.
    if (!options.skipSpecialTokens) return tokenizer.decode(tokens);
    const std::int64_t specialBegin = tokenizer.specialTokens().specialTokenBegin;
    std::vector<std::int64_t> textTokens;
    textTokens.reserve(tokens.size());
    for (auto token : tokens) {
        if (token < specialBegin) textTokens.push_back(token);
    }
    return tokenizer.decode(textTokens);
}

// A segment of the window with the decoding's statistics.
TranscriptionSegment makeSegment(const DecodingResult& result, const DecodingOptions& options,
                                 const WhisperTokenizer& tokenizer, std::int64_t id, std::int64_t seek, float start,
                                 float end, std::vector<std::int64_t> tokens,
                                 std::vector<std::map<std::int64_t, float>> logProbs) {
    TranscriptionSegment segment;
    segment.id = id;
    segment.seek = seek;
    segment.start = start;
    segment.end = end;
    segment.text = segmentText(tokens, options, tokenizer);
    segment.tokens = std::move(tokens);
    segment.tokenLogProbs = std::move(logProbs);
    segment.temperature = result.temperature;
    segment.avgLogprob = result.avgLogProb;
    segment.compressionRatio = result.compressionRatio;
    segment.noSpeechProb = result.noSpeechProb;
    return segment;
}

bool isNoSpeechWindow(const DecodingResult& result, const DecodingOptions& options) {
    // A window is skipped only when a no-speech threshold is set and exceeded; the negated
    // comparison makes a NaN probability count as speech. Example: threshold 0.6 and noSpeechProb
    // 0.8 mean the window is skipped, unless logProbThreshold -1.0 is set and avgLogProb is -0.5,
    // in which case the confident text keeps it.
    if (!options.noSpeechThreshold || !(result.noSpeechProb > *options.noSpeechThreshold)) return false;
    const bool confidentText = options.logProbThreshold && result.avgLogProb > *options.logProbThreshold;
    return !confidentText;
}

}  // namespace

SeekPointAndSegments SegmentSeeker::findSeekPointAndSegments(const DecodingResult& decodingResult,
                                                             const DecodingOptions& options,
                                                             std::int64_t allSegmentsCount, std::int64_t currentSeek,
                                                             std::int64_t segmentSize, std::int64_t sampleRate,
                                                             std::int64_t timeToken, std::int64_t /*specialToken*/,
                                                             const WhisperTokenizer& tokenizer) const {
    // Saturating, so a seek near the int64 limit stops there instead of wrapping.
    const std::int64_t windowEndSeek = saturatingAdd(currentSeek, segmentSize);
    // No segments at all (nullopt, not an empty list), and the seek jumps over the whole window.
    if (isNoSpeechWindow(decodingResult, options)) return {windowEndSeek, std::nullopt};

    const auto& tokens = decodingResult.tokens;
    const auto& logProbs = decodingResult.tokenLogProbs;
    const std::size_t n = tokens.size();
    std::vector<bool> isTimestamp(n);
    // Every token at or above timeToken counts as a timestamp; the split and ending tests below
    // look only at this flag.
    for (std::size_t i = 0; i < n; ++i) isTimestamp[i] = tokens[i] >= timeToken;

    // Both endings need three tokens, so with fewer neither holds. The first is a non-timestamp,
    // one lone timestamp, then a final non-timestamp; the second is three non-timestamps at the
    // end.
    const bool singleTimestampEnding = n >= 3 && !isTimestamp[n - 3] && isTimestamp[n - 2] && !isTimestamp[n - 1];
    const bool noTimestampEnding = n >= 3 && !isTimestamp[n - 3] && !isTimestamp[n - 2] && !isTimestamp[n - 1];

    std::vector<std::size_t> splits;
    // Each cut is the index of the second token of an adjacent timestamp pair, so a slice ends on
    // the pair's first timestamp and the next slice starts on its second: tokens [T0, a, T4, T4',
    // b, T9, T9'] give cuts 3 and 6.
    for (std::size_t i = 1; i < n; ++i) {
        if (isTimestamp[i - 1] && isTimestamp[i]) splits.push_back(i);
    }

    // Window start in seconds: seek 480000 at 16000 Hz is 30.0 s.
    const float windowStart = static_cast<float>(currentSeek) / static_cast<float>(sampleRate);
    std::vector<TranscriptionSegment> segments;

    if (splits.empty()) {
        // One segment for the whole window, as long as the last timestamp or the window.
        float duration = static_cast<float>(segmentSize) / static_cast<float>(sampleRate);
        // The length comes from the last token strictly above timeToken; a token equal to
        // timeToken would give zero and is passed over. With timeToken+150 last, the segment lasts
        // 3.0 s; with no such token it spans segmentSize/sampleRate, which is 30 s for 480000 at
        // 16000 Hz.
        for (std::size_t i = n; i-- > 0;) {
            if (tokens[i] > timeToken) {
                duration = timeSteps(tokens[i], timeToken) * kSecondsPerTimeToken;
                break;
            }
        }
        segments.push_back(makeSegment(decodingResult, options, tokenizer, allSegmentsCount, currentSeek, windowStart,
                                       windowStart + duration, tokens, logProbs));
        return {windowEndSeek, std::move(segments)};
    }

    // A lone final timestamp closes the last slice just before the final token, which joins no
    // segment. Trailing text without a timestamp becomes the last segment. In any other ending,
    // the tokens after the last cut are left out of the segments and the next window starts at
    // them.
    if (singleTimestampEnding) {
        splits.push_back(n - 1);
    } else if (noTimestampEnding) {
        splits.push_back(n);
    }

    std::size_t sliceStart = 0;
    for (const std::size_t sliceEnd : splits) {
        std::optional<std::int64_t> first;
        std::optional<std::int64_t> last;
        // A slice's times come from its first and last timestamp, and a slice without any starts
        // and ends at windowStart. Example: windowStart 30, first timeToken+50 and last
        // timeToken+120 give 31.0 to 32.4 s.
        for (std::size_t i = sliceStart; i < sliceEnd; ++i) {
            if (!isTimestamp[i]) continue;
            if (!first) first = tokens[i];
            last = tokens[i];
        }
        const float start = windowStart + (first ? timeSteps(*first, timeToken) * kSecondsPerTimeToken : 0.0f);
        const float end = windowStart + (last ? timeSteps(*last, timeToken) * kSecondsPerTimeToken : 0.0f);
        // Segment ids continue from allSegmentsCount in slice order.
        segments.push_back(makeSegment(decodingResult, options, tokenizer,
                                       allSegmentsCount + std::int64_t(segments.size()), currentSeek, start, end,
                                       slice(tokens, sliceStart, sliceEnd), slice(logProbs, sliceStart, sliceEnd)));
        sliceStart = sliceEnd;
    }

    // The trailing untimed text was already closed as a segment, so the whole window is consumed.
    if (noTimestampEnding) return {windowEndSeek, std::move(segments)};
    // With a lone final timestamp, sliceStart is n - 1, so n - 2 is that timestamp; otherwise
    // sliceStart is the last cut, the second token of the final pair. Either way,
    // tokens[seekIndex] is a timestamp.
    const std::size_t seekIndex = singleTimestampEnding ? sliceStart - 1 : sliceStart;
    // Kept in 32-bit float on purpose: the truncation decides the sample.
    const float seekSamples = timeSteps(tokens[seekIndex], timeToken) * kSecondsPerTimeToken *
                              static_cast<float>(sampleRate);
    // Example: a seek timestamp 1250 steps past timeToken is 25.0 s, so about 400000 samples at
    // 16000 Hz are added to currentSeek.
    return {saturatingAdd(currentSeek, truncatedSamples(seekSamples)), std::move(segments)};
}

std::vector<WordTiming> SegmentSeeker::mergePunctuations(const std::vector<WordTiming>& alignment,
                                                         std::string_view prepended, std::string_view appended) {
    // True when the text occurs anywhere in the marks string, so two marks that sit next to each
    // other in that string also match as one text.
    const auto contains = [](std::string_view marks, std::string_view text) {
        return marks.find(text) != std::string_view::npos;
    };

    // Opening marks join the following word; a run of them gathers on it.
    std::vector<WordTiming> opened;
    opened.reserve(alignment.size());
    for (std::size_t i = 0; i < alignment.size(); ++i) {
        const WordTiming& word = alignment[i];
        // A first word that is itself an opening mark is left out here. At the next word it is
        // joined back from `alignment` if it begins with whitespace; otherwise it is lost.
        if (i == 0) {
            if (!contains(prepended, trimmingWhitespace(word.word))) opened.push_back(word);
            continue;
        }
        const WordTiming& previous = alignment[i - 1];
        // The previous word opens only if it starts a new word (leading whitespace) and its
        // trimmed text appears among the prepended marks.
        const bool previousOpens = !previous.word.empty() && beginsWithWhitespace(previous.word) &&
                                   contains(prepended, trimmingWhitespace(previous.word));
        if (!previousOpens) {
            opened.push_back(word);
            continue;
        }
        // The output's last entry holds `previous` with any marks before it.
        WordTiming base = previous;
        // opened can be empty only when the first word was left out as a mark, and then previous
        // itself is the base.
        if (!opened.empty()) {
            base = std::move(opened.back());
            opened.pop_back();
        }
        // The joined entry copies the word, so its start, end and probability stay the word's;
        // only the text and tokens gain the marks in front, e.g. " (" and "hi" give " (hi".
        WordTiming joined = word;
        joined.word = base.word + word.word;
        joined.tokens = base.tokens;
        joined.tokens.insert(joined.tokens.end(), word.tokens.begin(), word.tokens.end());
        opened.push_back(std::move(joined));
    }
    // Every word was a dropped leading mark.
    if (opened.empty()) return {};

    // Closing marks join the preceding word; a run of them gathers on it.
    std::vector<WordTiming> closed;
    closed.reserve(opened.size());
    // The first entry has nothing before it to join.
    closed.push_back(opened.front());
    for (std::size_t i = 1; i < opened.size(); ++i) {
        const WordTiming& entry = opened[i];
        const WordTiming& previous = opened[i - 1];
        // The test looks at the entry before this one in opened, not at the grown entry in closed;
        // a closing mark joins only when that entry does not end with a space. A run such as
        // "word", ",", ")" ends as "word,)" with the word's times.
        if (!previous.word.ends_with(' ') && contains(appended, trimmingWhitespace(entry.word))) {
            WordTiming& base = closed.back();
            base.word += entry.word;
            base.tokens.insert(base.tokens.end(), entry.tokens.begin(), entry.tokens.end());
        } else {
            closed.push_back(entry);
        }
    }

    std::vector<WordTiming> kept;
    kept.reserve(closed.size());
    for (auto& entry : closed) {
        // Drops empty words and any entry whose whole untrimmed text is still found in either
        // marks string, i.e. marks that found no word to join.
        if (!entry.word.empty() && !contains(appended, entry.word) && !contains(prepended, entry.word)) {
            kept.push_back(std::move(entry));
        }
    }
    return kept;
}

// Returns 0 without a prompt; otherwise one start-of-previous row plus the non-special tokens
// among the prompt's last 111. Example: 150 prompt tokens whose last 111 hold 3 special ones give
// 1 + 108 = 109, and an empty prompt gives 1.
std::int64_t previousTextPromptLength(const DecodingOptions& options, std::int64_t specialTokenBegin) {
    if (!options.promptTokens) return 0;
    // The decoder keeps the last 111 previous-text tokens that are not special.
    constexpr std::size_t kMaxPreviousTokens = 111;
    const auto& prompt = *options.promptTokens;
    const std::size_t first = prompt.size() > kMaxPreviousTokens ? prompt.size() - kMaxPreviousTokens : 0;
    std::int64_t kept = 0;
    for (std::size_t i = first; i < prompt.size(); ++i) kept += prompt[i] < specialTokenBegin ? 1 : 0;
    return 1 + kept;  // the start-of-previous token leads them
}

}  // namespace zaziziroda
