#pragma once

// Writers that save a transcription as a file in a fixed folder: WriteJSON
// (pretty-printed JSON of the whole result), WriteSRT (SubRip subtitles) and
// WriteVTT (WebVTT subtitles). A segment with words becomes one subtitle
// entry per word.
//
//   WriteSRT writer("/tmp/out");
//   auto written = writer.write(*result, "meeting");  // "file:///tmp/out/meeting.srt"
//   if (!written) std::cerr << platform::describeError(written.error());
//
// Every file is written through a temporary file in the same folder that
// replaces the target in one step, so a reader never sees a partial file.
// The writers create no folder and throw nothing: a failure is the answer's
// error. They hold only their folder and may be used from any thread.

#include <any>
#include <map>
#include <optional>
#include <string>

#include "ZazizirOda/core/Outcome.h"
#include "ZazizirOda/core/TranscriptionResult.h"

namespace zaziziroda {

class ResultWriting {
public:
    using Options = std::map<std::string, std::any>;

    virtual ~ResultWriting() = default;

    // The folder that receives the files.
    virtual const std::string& outputDir() const = 0;
    // Writes `result` as `file` plus the writer's extension in outputDir();
    // answers the file's absolute "file://" URL. `options` is not read.
    virtual Outcome<std::string> write(const TranscriptionResult& result, const std::string& file,
                                       const std::optional<Options>& options = std::nullopt) const = 0;

    // "HH:MM:SS" (always with hours, or when there are any) or "MM:SS", then
    // the decimal marker and three digits of milliseconds. The time is
    // rounded to the nearest millisecond, carrying into the larger fields;
    // a negative or non-finite time counts as 0.
    static std::string formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker);
    // One SubRip entry: index, times with hours and ",", text, blank line.
    static std::string formatSegment(std::int64_t index, float start, float end, const std::string& text);
    // One WebVTT entry: times (hours only when needed) with ".", text, blank line.
    static std::string formatTiming(float start, float end, const std::string& text);
};

class WriteJSON final : public ResultWriting {
public:
    explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& file,
                               const std::optional<Options>& options = std::nullopt) const override;

private:
    std::string outputDir_;
};

class WriteSRT final : public ResultWriting {
public:
    explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& file,
                               const std::optional<Options>& options = std::nullopt) const override;

private:
    std::string outputDir_;
};

class WriteVTT final : public ResultWriting {
public:
    explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    const std::string& outputDir() const override { return outputDir_; }
    Outcome<std::string> write(const TranscriptionResult& result, const std::string& file,
                               const std::optional<Options>& options = std::nullopt) const override;

private:
    std::string outputDir_;
};

// The text a writer puts into its file (also what tools print to a terminal).
std::string renderSRT(const TranscriptionResult& result);
std::string renderVTT(const TranscriptionResult& result);

}  // namespace zaziziroda
