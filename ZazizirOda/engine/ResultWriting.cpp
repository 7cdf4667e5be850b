#include "ZazizirOda/engine/ResultWriting.h"

#include "Hub/Url.h"
#include "platform/base/RegularFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace zaziziroda {

namespace {

namespace fs = std::filesystem;

// "file://" and the absolute path, each segment percent-encoded.
std::string fileURLString(const fs::path& path) {
    std::string url = "file://";
    for (const fs::path& part : path.relative_path()) {
        url += '/';
        url += hub::percentEncodePathSegment(part.string());
    }
    return url;
}

// Written all or nothing, through a temporary file beside the target that
// a crash does not leave behind; on any failure the target is left as it
// was. The folder must exist: a folder that is not there is an error.
void writeAtomically(const fs::path& target, const std::string& bytes) {
    try {
        // createFolders is false, so a missing folder fails here rather than being made; the file
        // gets mode 0644.
        platform::replaceFileAtomically(target, bytes, {.permissions = 0644, .createFolders = false});
    } catch (const std::system_error& e) {
        // Keeps the original error code but puts the target path in the message.
        throw std::system_error(e.code(), "Could not write " + target.string());
    }
}

// Calls render only after the path is built. The target, render, write and URL steps all sit in
// one try, so nothing thrown leaves this function.
template <typename Render>
Outcome<std::string> writeFile(const std::string& outputDir, const std::string& file, const char* extension,
                               Render&& render) {
    try {
        // A relative outputDir is resolved against the current working directory; "meeting" with
        // ".srt" becomes ".../meeting.srt".
        const fs::path target = fs::absolute(fs::path(outputDir) / (file + extension));
        writeAtomically(target, render());
        return fileURLString(target);
    } catch (...) {
        return std::current_exception();
    }
}

// Emits entries in segment order. A segment with a non-empty word list gives one entry per word,
// using the word's own times; any other segment gives one entry with its own times and text.
template <typename Entry>
std::string renderEntries(const TranscriptionResult& result, Entry&& entry) {
    std::string text;
    for (const TranscriptionSegment& segment : result.segments()) {
        // An empty word list counts as no words, so that segment still gets its own entry.
        if (segment.words && !segment.words->empty()) {
            for (const WordTiming& word : *segment.words) text += entry(word.start, word.end, word.word);
        } else {
            text += entry(segment.start, segment.end, segment.text);
        }
    }
    return text;
}

}  // namespace

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) {
    // Whole milliseconds, rounded: float arithmetic on the fields would give
    // 2.3 s as 2.299 s. Beyond a million hours the text would not be useful.
    double value = static_cast<double>(seconds);
    // NaN, infinities and negative times all format as zero.
    if (!std::isfinite(value) || value < 0) value = 0;
    // The cap, a million hours, keeps the millisecond count computed next well inside long long.
    value = std::min(value, 3.6e9);
    // Worked example: 3725.5 s gives total 3725500, so milliseconds 500, seconds 3725 % 60 = 5,
    // minutes 62 % 60 = 2 and hours 1.
    const long long total = std::llround(value * 1000.0);
    const long long milliseconds = total % 1000;
    const long long wholeSeconds = (total / 1000) % 60;
    const long long minutes = (total / 60000) % 60;
    const long long hours = total / 3600000;
    char buffer[96];
    // Hours appear when asked for or when non-zero; 65.25 s without forced hours gives
    // "01:05.250", and with it "00:01:05.250".
    if (alwaysIncludeHours || hours > 0) {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld%s%03lld", hours, minutes, wholeSeconds,
                      decimalMarker.c_str(), milliseconds);
    } else {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld%s%03lld", minutes, wholeSeconds, decimalMarker.c_str(),
                      milliseconds);
    }
    return buffer;
}

// The caller supplies the running index; times always carry hours and use ',' before the
// milliseconds.
std::string ResultWriting::formatSegment(std::int64_t index, float start, float end, const std::string& text) {
    return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n" +
           text + "\n\n";
}

// Has no index line, and hours appear only when non-zero.
std::string ResultWriting::formatTiming(float start, float end, const std::string& text) {
    return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + text + "\n\n";
}

std::string renderSRT(const TranscriptionResult& result) {
    // The index starts at 1 and counts entries, so a segment split into words takes one number per
    // word.
    std::int64_t index = 1;
    return renderEntries(result, [&](float start, float end, const std::string& text) {
        return ResultWriting::formatSegment(index++, start, end, text);
    });
}

std::string renderVTT(const TranscriptionResult& result) {
    // The header and a blank line come before the first entry even when there are no segments.
    return "WEBVTT\n\n" + renderEntries(result, [](float start, float end, const std::string& text) {
               return ResultWriting::formatTiming(start, end, text);
           });
}

Outcome<std::string> WriteJSON::write(const TranscriptionResult& result, const std::string& file,
                                      const std::optional<Options>&) const {
    // Pretty-printed with an indent of 2; the options argument is ignored, as in the other
    // writers.
    return writeFile(outputDir_, file, ".json", [&] { return result.toJSONString(2); });
}

Outcome<std::string> WriteSRT::write(const TranscriptionResult& result, const std::string& file,
                                     const std::optional<Options>&) const {
    return writeFile(outputDir_, file, ".srt", [&] { return renderSRT(result); });
}

Outcome<std::string> WriteVTT::write(const TranscriptionResult& result, const std::string& file,
                                     const std::optional<Options>&) const {
    return writeFile(outputDir_, file, ".vtt", [&] { return renderVTT(result); });
}

}  // namespace zaziziroda
