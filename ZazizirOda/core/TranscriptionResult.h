#pragma once

// A finished transcription, shared by the task that fills it and the callers
// that read it: hold it by std::shared_ptr. Each of its five properties has
// its own lock; a get copies the value under that lock, a set replaces it, and
// no operation ever holds two of the locks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZazizirOda/core/JSONCoding.h"
#include "ZazizirOda/core/TranscriptionPropertyLock.h"
#include "ZazizirOda/core/TranscriptionSegment.h"
#include "ZazizirOda/core/TranscriptionTimings.h"
#include "ZazizirOda/core/WordTiming.h"

namespace zaziziroda {

class TranscriptionResult {
public:
    TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments, std::string language,
                        TranscriptionTimings timings, std::optional<float> seekTime = std::nullopt);

    std::string text() const { return text_.wrappedValue(); }
    void setText(std::string value) { text_.setWrappedValue(std::move(value)); }
    template <typename Body> void modifyText(Body&& body) { text_.modify(std::forward<Body>(body)); }

    std::vector<TranscriptionSegment> segments() const { return segments_.wrappedValue(); }
    void setSegments(std::vector<TranscriptionSegment> value) { segments_.setWrappedValue(std::move(value)); }
    template <typename Body> void modifySegments(Body&& body) { segments_.modify(std::forward<Body>(body)); }

    std::string language() const { return language_.wrappedValue(); }
    void setLanguage(std::string value) { language_.setWrappedValue(std::move(value)); }
    template <typename Body> void modifyLanguage(Body&& body) { language_.modify(std::forward<Body>(body)); }

    TranscriptionTimings timings() const { return timings_.wrappedValue(); }
    void setTimings(TranscriptionTimings value) { timings_.setWrappedValue(std::move(value)); }
    template <typename Body> void modifyTimings(Body&& body) { timings_.modify(std::forward<Body>(body)); }

    // Seconds from the start of the whole audio to the start of the chunk this
    // result covers; set when results of chunked audio are re-based.
    std::optional<float> seekTime() const { return seekTime_.wrappedValue(); }
    void setSeekTime(std::optional<float> value) { seekTime_.setWrappedValue(value); }
    template <typename Body> void modifySeekTime(Body&& body) { seekTime_.modify(std::forward<Body>(body)); }

    // The words of all segments that have words, in order.
    std::vector<WordTiming> allWords() const;

    // One debug line per segment: "[Segment i] [start --> end] text".
    void logSegments() const;
    // The timing report, one info message of several lines.
    void logTimings() const;
    // The text of the timing report (what logTimings writes).
    std::string timingReport() const;

    // All five keys, "seekTime" as null when absent. Each property is written
    // under its own lock. Throws JSONEncodingError for a non-finite float.
    OrderedJSON toJSON() const;
    std::string toJSONString(std::optional<int> indent = std::nullopt) const;
    // All five keys are required; "seekTime" may be null. Throws JSONDecodingError.
    static TranscriptionResult fromJSON(const OrderedJSON& value, std::string_view path = {});
    static TranscriptionResult fromJSONString(std::string_view text);

private:
    TranscriptionPropertyLock<std::string> text_;
    TranscriptionPropertyLock<std::vector<TranscriptionSegment>> segments_;
    TranscriptionPropertyLock<std::string> language_;
    TranscriptionPropertyLock<TranscriptionTimings> timings_;
    TranscriptionPropertyLock<std::optional<float>> seekTime_;
};

}  // namespace zaziziroda
