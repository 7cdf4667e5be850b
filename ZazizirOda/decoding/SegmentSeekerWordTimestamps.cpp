// Word timings of a window's segments: dynamic time warping over the
// decoder's cross-attention weights, words from the tokenizer's split, and the
// repairs of implausible durations.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "ZazizirOda/core/Logging.h"
#include "ZazizirOda/core/WhisperError.h"
#include "ZazizirOda/decoding/SegmentSeeker.h"
#include "platform/base/Float16.h"
#include "platform/base/SampleRate.h"

namespace zaziziroda {
namespace {

// One encoder frame of the warping path is 20 ms, so frame 150 is 3.0 s.
constexpr float kSecondsPerFrame = 0.02f;
// Upper bound on the median word length; the longest plausible word is twice the median, so at
// most 1.4 s.
constexpr float kMaxMedianDuration = 0.7f;

// The nearest hundredth, halves away from zero, in 32-bit float.
float hundredths(float value) {
    // Example: 1.234 gives 123.4, rounded to 123, so 1.23; 0.125 gives 12.5, rounded away from
    // zero to 13, so 0.13.
    return std::round(value * 100.0f) / 100.0f;
}

// For the debug log: shape {3, 1500} prints as "[3, 1500]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

std::vector<std::int64_t> textTokensOf(const std::vector<std::int64_t>& tokens, std::int64_t specialTokenBegin) {
    std::vector<std::int64_t> text;
    for (auto token : tokens) {
        if (token < specialTokenBegin) text.push_back(token);
    }
    return text;
}

// The rows of the weights' leading axes flattened, F frames each.
struct WeightRows {
    std::int64_t rows;
    std::int64_t frames;
};

// Rows flatten every leading axis: shape [1, 40, 1500] with 60000 elements gives 40 rows of 1500
// frames. A last axis of zero or less gives no rows, so any positive token count then fails in
// tokenMatrix. Rank-0 and non-float16 weights throw.
WeightRows weightRowsOf(const platform::MLMultiArray& weights) {
    const auto& shape = weights.shape();
    if (shape.empty()) throw WhisperError::segmentingFailed("Invalid shape in alignmentWeights");
    if (weights.dataType() != platform::MLMultiArrayDataType::float16) {
        throw WhisperError::segmentingFailed("Alignment weights must hold 16-bit floats");
    }
    const std::int64_t frames = shape.back();
    const std::int64_t rows = frames > 0 ? weights.count() / frames : 0;
    return {rows, frames};
}

// Copies row `offset + k` of the weights into row k of a new [N, F] matrix.
platform::MLMultiArray tokenMatrix(const platform::MLMultiArray& weights, WeightRows layout, std::int64_t tokenCount,
                                   std::int64_t rowOffset) {
    // Written as count > rows - offset so that offset + count cannot overflow. Example: 40 rows,
    // offset 5 and 36 tokens give 36 > 35, which throws.
    if (rowOffset < 0 || tokenCount > layout.rows - rowOffset) {
        throw WhisperError::segmentingFailed("Alignment weights hold " + std::to_string(layout.rows) +
                                             " rows, the tokens need rows " + std::to_string(rowOffset) + " to " +
                                             std::to_string(rowOffset + tokenCount - 1));
    }
    platform::MLMultiArray matrix({tokenCount, layout.frames}, platform::MLMultiArrayDataType::float16);
    auto* target = matrix.data<platform::Float16>();
    const auto* source = weights.data<platform::Float16>();
    // Contiguous storage allows one block copy starting at the first needed row; otherwise each
    // row-major index is mapped to its storage offset one element at a time.
    if (weights.isContiguous()) {
        std::memcpy(target, source + rowOffset * layout.frames,
                    std::size_t(tokenCount * layout.frames) * sizeof(platform::Float16));
    } else {
        for (std::int64_t i = 0; i < tokenCount * layout.frames; ++i) {
            target[i] = source[weights.offsetOfLinearIndex(rowOffset * layout.frames + i)];
        }
    }
    return matrix;
}

bool isSentenceEnd(const std::string& text) {
    // A word is a sentence end only when its whole text equals one of these ASCII, full-width or
    // ideographic marks; a mark with a leading space does not match.
    static const std::set<std::string> marks = {".", "\u3002", "!", "\uFF01", "?", "\uFF1F"};
    return marks.contains(text);
}

}  // namespace

// Subtracting the weight makes high attention cheap. Diagonal wins only when strictly below both
// other steps, up only when strictly below both, and every other case takes left. The infinite
// borders settle row 1: at cell (1,1) diagonal 0 beats two infinities, and later cells of row 1
// can only step left.
CostAndTrace SegmentSeeker::minCostAndTrace(double costDiagonal, double costUp, double costLeft, double matrixValue) {
    const double diagonal = costDiagonal - matrixValue;
    const double up = costUp - matrixValue;
    const double left = costLeft - matrixValue;
    if (diagonal < up && diagonal < left) return {diagonal, 0};
    if (up < diagonal && up < left) return {up, 1};
    return {left, 2};
}

// Walks from the bottom-right cell to the origin, recording each cell as 0-based matrix indices (t
// - 1, f - 1) before stepping. The preset border traces lead along the top row and left column
// back to (0, 0), and a cell still holding -1 throws. The path is then reversed so it runs from
// start to end.
AlignmentPath SegmentSeeker::backtrace(const std::vector<std::vector<int>>& trace) {
    AlignmentPath path;
    if (trace.empty()) return path;
    std::int64_t t = std::int64_t(trace.size()) - 1;
    std::int64_t f = std::int64_t(trace[0].size()) - 1;
    while (t > 0 || f > 0) {
        path.textIndices.push_back(t - 1);
        path.timeIndices.push_back(f - 1);
        switch (trace[std::size_t(t)][std::size_t(f)]) {
            case 0:
                --t;
                --f;
                break;
            case 1:
                --t;
                break;
            case 2:
                --f;
                break;
            default:
                throw WhisperError::segmentingFailed("Invalid alignment trace");
        }
    }
    std::reverse(path.textIndices.begin(), path.textIndices.end());
    std::reverse(path.timeIndices.begin(), path.timeIndices.end());
    return path;
}

AlignmentPath SegmentSeeker::dynamicTimeWarping(const platform::MLMultiArray& matrix) const {
    if (matrix.rank() != 2 || matrix.dataType() != platform::MLMultiArrayDataType::float16) {
        throw WhisperError::segmentingFailed("Invalid alignment matrix shape");
    }
    const auto rows = std::size_t(matrix.shape()[0]);
    const auto frames = std::size_t(matrix.shape()[1]);
    const double infinity = std::numeric_limits<double>::infinity();
    // Costs and traces have one extra row and column; the origin costs 0 and every other border
    // cell is infinite, so every path starts at the origin.
    std::vector<std::vector<double>> cost(rows + 1, std::vector<double>(frames + 1, infinity));
    std::vector<std::vector<int>> trace(rows + 1, std::vector<int>(frames + 1, -1));
    cost[0][0] = 0;
    // Border traces point back along the border, so backtrace can reach the origin from any edge
    // cell.
    for (std::size_t f = 1; f <= frames; ++f) trace[0][f] = 2;
    for (std::size_t t = 1; t <= rows; ++t) trace[t][0] = 1;

    const auto* values = matrix.data<platform::Float16>();
    const bool contiguous = matrix.isContiguous();
    // The table is filled row by row, so the diagonal, upper and left neighbours of each cell are
    // final before the cell is filled.
    for (std::size_t t = 1; t <= rows; ++t) {
        for (std::size_t f = 1; f <= frames; ++f) {
            // Row-major index into the [N, F] matrix; non-contiguous storage maps it through
            // offsetOfLinearIndex.
            const auto linear = std::int64_t((t - 1) * frames + (f - 1));
            const double value = static_cast<float>(values[contiguous ? linear : matrix.offsetOfLinearIndex(linear)]);
            const CostAndTrace cell = minCostAndTrace(cost[t - 1][f - 1], cost[t - 1][f], cost[t][f - 1], value);
            cost[t][f] = cell.cost;
            trace[t][f] = cell.trace;
        }
    }
    return backtrace(trace);
}

std::vector<WordTiming> SegmentSeeker::findAlignment(const std::vector<std::int64_t>& wordTokenIds,
                                                     const platform::MLMultiArray& alignmentWeights,
                                                     const std::vector<float>& tokenLogProbs,
                                                     const WhisperTokenizer& tokenizer) const {
    // The warping runs before the word split, so a bad shape throws even when there are fewer than
    // two words.
    const AlignmentPath path = dynamicTimeWarping(alignmentWeights);
    const WordTokens split = tokenizer.splitToWordTokens(wordTokenIds);
    if (split.words.size() < 2) return {};

    std::vector<float> starts{0.0f};
    std::vector<float> ends;
    // Each change of text row along the path is a token boundary: the frame where the path enters
    // the next row ends one token and starts the next. Rows [0, 0, 1, 1, 2] over frames [0, 1, 2,
    // 3, 4] give starts 0, 0.04, 0.08 and ends 0.04, 0.08, 0.08.
    for (std::size_t i = 1; i < path.textIndices.size(); ++i) {
        if (path.textIndices[i] != path.textIndices[i - 1]) {
            const float time = float(path.timeIndices[i]) * kSecondsPerFrame;
            starts.push_back(time);
            ends.push_back(time);
        }
    }
    // The last token ends at the path's final frame; an empty path falls back to frame 1500, which
    // is 30 s.
    const std::int64_t lastFrame = path.timeIndices.empty() ? 1500 : path.timeIndices.back();
    ends.push_back(float(lastFrame) * kSecondsPerFrame);

    std::vector<WordTiming> words;
    words.reserve(split.words.size());
    // first indexes the word's first token among all tokens, and the word spans starts[first] to
    // ends[last].
    std::size_t first = 0;
    for (std::size_t w = 0; w < split.words.size(); ++w) {
        const std::size_t count = split.wordTokens[w].size();
        const std::size_t last = first + count - 1;
        // A word without tokens, or one reaching past the boundaries found, throws instead of
        // reading out of range.
        if (count == 0 || last >= ends.size() || first >= starts.size()) {
            throw WhisperError::segmentingFailed("Word tokens do not match the alignment");
        }
        float sum = 0;
        std::size_t present = 0;
        // The probability is exp of the mean log-prob over those of the word's tokens that have
        // one: -0.1 and -0.3 give exp(-0.2), about 0.82, and none gives exp(0) = 1.
        for (std::size_t k = first; k <= last && k < tokenLogProbs.size(); ++k, ++present) sum += tokenLogProbs[k];
        const float mean = present ? sum / float(present) : 0.0f;
        words.push_back({split.words[w], split.wordTokens[w], starts[first], ends[last], std::exp(mean)});
        first += count;
    }
    return words;
}

WordDurationConstraints SegmentSeeker::calculateWordDurationConstraints(const std::vector<WordTiming>& alignment) {
    std::vector<float> durations;
    for (const auto& word : alignment) {
        // Only strictly positive durations count.
        if (word.end - word.start > 0) durations.push_back(word.end - word.start);
    }
    std::sort(durations.begin(), durations.end());
    // The median is the element at size / 2, the upper middle for an even count: 0.1, 0.2, 0.3,
    // 0.4 give 0.3, then capped at 0.7. With no positive durations, both bounds are 0.
    const float median = durations.empty() ? 0.0f : std::min(durations[durations.size() / 2], kMaxMedianDuration);
    return {median, median * 2};
}

std::vector<WordTiming> SegmentSeeker::truncateLongWordsAtSentenceBoundaries(std::vector<WordTiming> alignment,
                                                                             float maxDuration) {
    // The first word is never changed, and a list of fewer than two words is returned as is.
    if (alignment.size() < 2) return alignment;
    for (std::size_t i = 1; i < alignment.size(); ++i) {
        WordTiming& word = alignment[i];
        // The negated comparison skips words whose duration is NaN; with a zero bound, every word
        // of positive length counts as long.
        if (!(word.end - word.start > maxDuration)) continue;
        // A long mark keeps its start, and a long word after a mark keeps its end. Example with
        // bound 1.0: "." at 2.0 to 3.5 becomes 2.0 to 3.0.
        if (isSentenceEnd(word.word)) {
            word.end = word.start + maxDuration;
        } else if (isSentenceEnd(alignment[i - 1].word)) {
            word.start = word.end - maxDuration;
        }
    }
    return alignment;
}

std::vector<TranscriptionSegment> SegmentSeeker::updateSegmentsWithWordTimings(
    const std::vector<TranscriptionSegment>& segments, const std::vector<WordTiming>& mergedAlignment,
    std::int64_t seek, float lastSpeechTimestamp, float median, float maxDuration,
    const WhisperTokenizer& tokenizer) {
    const std::int64_t specialBegin = tokenizer.specialTokens().specialTokenBegin;
    // Word times are relative to the window; seek divided by the speech sample rate shifts them to
    // absolute seconds.
    const float offset = float(seek) / float(platform::kSpeechSampleRate);
    float lastSpeech = lastSpeechTimestamp;
    std::size_t cursor = 0;
    std::vector<TranscriptionSegment> output;
    output.reserve(segments.size());

    for (const auto& original : segments) {
        TranscriptionSegment segment = original;
        // Each segment takes merged words in order until it has used as many text tokens as it
        // holds; cursor carries over between segments, so no word is used twice.
        const std::size_t textTokenCount = textTokensOf(segment.tokens, specialBegin).size();
        std::size_t consumed = 0;
        std::vector<WordTiming> kept;
        while (consumed < textTokenCount && cursor < mergedAlignment.size()) {
            const WordTiming& word = mergedAlignment[cursor++];
            std::vector<std::int64_t> textTokens = textTokensOf(word.tokens, specialBegin);
            // Words made only of special tokens are skipped without using up any of the segment's
            // count.
            if (textTokens.empty()) continue;
            // The text is decoded again only when special tokens were removed from the word.
            std::string text = textTokens.size() < word.tokens.size() ? tokenizer.decode(textTokens) : word.word;
            float start = hundredths(offset + word.start);
            const float end = hundredths(offset + word.end);
            // Example with median 0.4: a word at 10.00 to 10.05 after a previous end at 9.50
            // starts at 10.00 - min(0.2, 0.5) = 9.80; it never moves before the previous end.
            if (end - start < median / 4) {
                // A very short word borrows time from the silence before it.
                std::optional<float> previousEnd;
                if (!kept.empty()) {
                    previousEnd = kept.back().end;
                } else if (!output.empty()) {
                    previousEnd = output.back().end;
                }
                if (previousEnd && *previousEnd < start) {
                    start = hundredths(start - std::min(median / 2, start - *previousEnd));
                }
            }
            consumed += textTokens.size();
            kept.push_back({std::move(text), std::move(textTokens), start, end, hundredths(word.probability)});
        }

        if (!kept.empty()) {
            WordTiming& first = kept.front();
            WordTiming* second = kept.size() > 1 ? &kept[1] : nullptr;
            const bool longFirst = first.end - first.start > maxDuration ||
                                   (second && second->end - first.start > 2 * maxDuration);
            // The first word is repaired only when it ends more than four medians after the last
            // speech and is long, either by itself or together with the second word spanning over
            // twice the bound.
            if (first.end - lastSpeech > 4 * median && longFirst) {
                if (second && second->end - second->start > maxDuration) {
                    // When the second word is long too, their shared boundary moves to the later
                    // of half its end time and its end minus the bound.
                    const float boundary = std::max(second->end / 2, second->end - maxDuration);
                    first.end = boundary;
                    second->start = boundary;
                }
                // Example with median 0.5, bound 1.0 and last speech 0: a first word at 0.2 to 3.0
                // gets start max(0, 2.0) = 2.0.
                first.start = std::max(lastSpeech, first.end - maxDuration);
            }
            // A segment that starts inside the first word and over 0.5 s after the word's start
            // pulls that start to the segment start, no later than the word's end minus the median
            // and not below 0; otherwise the segment starts at the word. Example with median 0.4:
            // segment start 5.0 and word 4.0 to 6.0 give a word start of 5.0.
            if (segment.start < first.end && segment.start - 0.5f > first.start) {
                first.start = std::max(0.0f, std::min(segment.start, first.end - median));
            } else {
                segment.start = first.start;
            }
            WordTiming& last = kept.back();
            // The same rule mirrored at the end: a last word running over 0.5 s past the segment
            // end is cut to the later of that end and its start plus the median; otherwise the
            // segment ends with the word.
            if (last.start < segment.end && segment.end + 0.5f < last.end) {
                last.end = std::max(segment.end, last.start + median);
            } else {
                segment.end = last.end;
            }
            // Carried to the next segment; a segment with no words leaves it, and its own times,
            // unchanged.
            lastSpeech = segment.end;
        }
        segment.words = std::move(kept);
        output.push_back(std::move(segment));
    }
    return output;
}

// Flattens every segment's tokens, special ones included, and takes a log-prob only where that
// position's map holds the chosen token. It then cuts the token rows from the weights, aligns them
// and splits them into words, takes the duration bounds, trims long words, merges punctuation and
// writes the timings into the segments. Errors throw, and every return here holds a value.
std::optional<std::vector<TranscriptionSegment>> SegmentSeeker::addWordTimestamps(
    const std::vector<TranscriptionSegment>& segments, const platform::MLMultiArray& alignmentWeights,
    const WhisperTokenizer& tokenizer, std::int64_t seek, std::int64_t /*segmentSize*/,
    std::string_view prependPunctuations, std::string_view appendPunctuations, float lastSpeechTimestamp,
    const DecodingOptions& options, const TranscriptionTimings& /*timings*/) const {
    std::vector<std::int64_t> tokens;
    std::vector<float> logProbs;
    for (const auto& segment : segments) {
        for (std::size_t i = 0; i < segment.tokens.size(); ++i) {
            const std::int64_t token = segment.tokens[i];
            tokens.push_back(token);
            if (i < segment.tokenLogProbs.size()) {
                const auto found = segment.tokenLogProbs[i].find(token);
                if (found != segment.tokenLogProbs[i].end()) logProbs.push_back(found->second);
            }
        }
    }

    const WeightRows layout = weightRowsOf(alignmentWeights);
    // Rows before start-of-transcript belong to the previous-text prompt; skipping them lines row
    // k up with token k.
    const std::int64_t rowOffset = previousTextPromptLength(options, tokenizer.specialTokens().specialTokenBegin);
    const platform::MLMultiArray matrix = tokenMatrix(alignmentWeights, layout, std::int64_t(tokens.size()), rowOffset);
    Logging::debug("Alignment weights shape: " + shapeText(matrix.shape()));

    std::vector<WordTiming> words = findAlignment(tokens, matrix, logProbs, tokenizer);
    // The bounds come from the words before trimming and merging and are reused for the segment
    // repairs.
    const WordDurationConstraints constraints = calculateWordDurationConstraints(words);
    words = truncateLongWordsAtSentenceBoundaries(std::move(words), constraints.max);
    if (!words.empty()) words = mergePunctuations(words, prependPunctuations, appendPunctuations);
    return updateSegmentsWithWordTimings(segments, words, seek, lastSpeechTimestamp, constraints.median,
                                         constraints.max, tokenizer);
}

}  // namespace zaziziroda
