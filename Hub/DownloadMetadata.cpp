/*
 * Keeps per-file download records of three lines: commit hash, etag and a fixed-notation seconds
 * timestamp. writeDownloadMetadata formats the record and replaces the file atomically.
 * readDownloadMetadata reads it without following links, checks UTF-8 with the hand-written
 * decoder, then splits and trims by Unicode newline and white-space rules in
 * parseDownloadMetadata. A bad record is logged and deleted so the caller sees none, while a
 * folder in its place raises. isValidHash and computeFileHash check commit hashes and file
 * contents.
 */
#include "Hub/DownloadMetadata.h"

#include "Hub/EnvironmentError.h"
#include "Hub/HubClientError.h"
#include "Hub/HubLogger.h"
#include "Hub/Sha256.h"
#include "Hub/UrlError.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/base/RegularFile.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

// Decodes the code point that starts at `i`; -1 for a malformed sequence.
int32_t decodeAt(std::string_view text, size_t i, size_t& length) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    // Lead bytes choose the count of continuation bytes: C2–DF one, E0–EF two, F0–F4 three; 80–C1
    // (stray continuations and overlong two-byte leads) and F5 upward are malformed.
    int extra = lead >= 0xF0 ? (lead <= 0xF4 ? 3 : -1) : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
        length = 1;
        return -1;
    }
    // The mask keeps the lead's payload bits (0x1F, 0x0F or 0x07 for one, two or three extra
    // bytes); for C3 A9 this gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    int32_t cp = lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            // A malformed sequence always reports length 1, so callers step over a single byte and
            // resynchronise.
            length = 1;
            return -1;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr int32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values beyond Unicode and
    // UTF-16 surrogates.
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        length = 1;
        return -1;
    }
    length = static_cast<size_t>(extra) + 1;
    return cp;
}

bool isNewline(int32_t cp) { return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029; }

bool isWhiteSpace(int32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Splits at every newline character, each one separately.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        size_t length = 1;
        int32_t cp = decodeAt(text, i, length);
        // A malformed byte decodes to -1 and is never a newline. "a\r\nb" splits into "a", "" and
        // "b", and the text after the last newline is always pushed as a final piece.
        if (isNewline(cp)) {
            pieces.push_back(text.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string_view trimWhiteSpace(std::string_view text) {
    // Leading: decode forward.
    while (!text.empty()) {
        size_t length = 1;
        int32_t cp = decodeAt(text, 0, length);
        if (!isWhiteSpace(cp)) break;
        text.remove_prefix(length);
    }
    // Trailing: find the start of the last code point.
    while (!text.empty()) {
        size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes to the likely lead byte of the last
        // code point.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) {
            --start;
        }
        size_t length = 1;
        int32_t cp = decodeAt(text, start, length);
        // Stops when the final bytes are not exactly one valid code point ending the text, so a
        // malformed tail is kept.
        if (start + length != text.size() || !isWhiteSpace(cp)) break;
        text.remove_suffix(length);
    }
    return text;
}

// The whole text as a floating-point number, in the forms the C library
// reads (decimal, exponent, hexadecimal, "inf", "nan").
std::optional<double> parseWholeDouble(std::string_view text) {
    // strtod would skip leading white space, so it is refused here to make the whole text the
    // number; the first byte is tested as a code point.
    if (text.empty() || isWhiteSpace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    std::string copy(text);
    // The copy supplies the terminating NUL strtod needs; an embedded NUL would end parsing early,
    // so it is refused.
    if (copy.find('\0') != std::string::npos) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

std::string removeAll(std::string text, std::string_view what) {
    // Searching resumes at the erase point, so "a.metadata.bin" becomes "a.bin".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) {
        text.erase(pos, what.size());
    }
    return text;
}


// A record is three short lines; anything much larger is not one.
constexpr size_t kMaxRecordBytes = 64 * 1024;

}  // namespace

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        if (decodeAt(text, i, length) < 0) return false;
        i += length;
    }
    return true;
}

std::variant<LocalDownloadFileMetadata, std::string> parseDownloadMetadata(std::string_view text,
                                                                           std::string filename) {
    auto pieces = splitLines(text);
    // Lines past the third are ignored; a trailing newline only adds an empty fourth piece.
    if (pieces.size() < 3) return std::string("Metadata file is missing required fields");
    auto seconds = parseWholeDouble(trimWhiteSpace(pieces[2]));
    if (!seconds) return std::string("Invalid timestamp format");
    LocalDownloadFileMetadata record;
    record.commitHash = std::string(trimWhiteSpace(pieces[0]));
    record.etag = std::string(trimWhiteSpace(pieces[1]));
    record.filename = std::move(filename);
    record.timestamp = LocalDownloadFileMetadata::Timestamp(std::chrono::duration<double>(*seconds));
    return record;
}

std::optional<LocalDownloadFileMetadata> readDownloadMetadata(const fs::path& metadataPath) {
    // A record that is a link or a FIFO is neither followed nor waited on.
    auto read = platform::readRegularFile(metadataPath, kMaxRecordBytes, platform::Links::notFollowed);
    if (read.outcome == platform::FileRead::Outcome::missing) return std::nullopt;
    if (read.outcome == platform::FileRead::Outcome::notRegular) {
        // What a folder holds (perhaps outside the cache, through a linked
        // sub-folder) is not the cache's to delete, even when it is empty.
        struct stat info {};
        // lstat, like the read, does not follow a link, so only a real folder at this path raises;
        // any other non-regular entry falls through and is logged and removed.
        if (::lstat(metadataPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            throw EnvironmentError::invalidMetadata("a folder stands where the record " + metadataPath.string() +
                                                    " belongs; it was left as it is: move it away or remove it");
        }
    }

    std::string failure;
    switch (read.outcome) {
    case platform::FileRead::Outcome::read:
        if (!isValidUtf8(read.content)) failure = "the file is not valid UTF-8";
        break;
    case platform::FileRead::Outcome::notRegular: failure = "it is not a regular file"; break;
    case platform::FileRead::Outcome::tooLarge:
        failure = std::string("cannot read file: ") + std::strerror(EFBIG) + " (a record holds at most " +
                  std::to_string(kMaxRecordBytes) + " bytes)";
        break;
    // Any other outcome is a read failure, described from the errno value the read returned.
    default: failure = std::string("cannot read file: ") + std::strerror(read.error); break;
    }
    if (!failure.empty()) {
        HubLogger::shared().error("Error reading metadata file " + metadataPath.string() + ": " + failure +
                                  ". Removing it from disk and continuing.");
    } else {
        // The record's name minus ".metadata" becomes the filename, e.g. "model.bin.metadata"
        // gives "model.bin".
        auto parsed = parseDownloadMetadata(read.content, removeAll(metadataPath.filename().string(), ".metadata"));
        if (auto* record = std::get_if<LocalDownloadFileMetadata>(&parsed)) return std::move(*record);
        EnvironmentError invalid = EnvironmentError::invalidMetadata(std::get<std::string>(parsed));
        HubLogger::shared().error("Invalid metadata file " + metadataPath.string() + ": " +
                                  invalid.errorDescription() + ". Removing it from disk and continuing.");
    }
    // fs::remove takes a link itself away, never what it names.
    std::error_code removeError;
    // fs::remove returns false when nothing was there, which is reported as a failure too; a
    // record that cannot be removed raises instead of returning.
    if (!fs::remove(metadataPath, removeError) || removeError) {
        std::string cause = removeError ? removeError.message() : std::string("the file could not be removed");
        throw EnvironmentError::invalidMetadata("Could not remove corrupted metadata file " + metadataPath.string() +
                                                ": " + cause);
    }
    return std::nullopt;
}

void writeDownloadMetadata(std::string_view commitHash, std::string_view etag, const fs::path& metadataPath) {
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string content;
    // Commit hash, etag and timestamp, each followed by a newline, is the layout
    // parseDownloadMetadata expects.
    content.append(commitHash).append("\n").append(etag).append("\n").append(formatMetadataTimestamp(now)).append("\n");
    try {
        // Written all or nothing, through a temporary file that a crash
        // does not leave behind.
        platform::replaceFileAtomically(metadataPath, content, {.permissions = 0644});
    } catch (const std::exception& error) {
        throw EnvironmentError::fileWrite("Failed to write metadata to " + metadataPath.string() + ": " +
                                          error.what());
    }
}

bool isValidHash(std::string_view hash, std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    // The pattern is compiled anew on each call; a pattern ICU rejects makes every hash invalid.
    icu::UnicodeString patternText = icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(patternText, 0, status));
    if (U_FAILURE(status) || !compiled) return false;
    icu::UnicodeString input = icu::UnicodeString::fromUTF8(icu::StringPiece(hash.data(), hash.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher) return false;
    // find accepts a match anywhere in the input, so without anchors in the pattern a matching
    // substring is enough.
    bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

std::string computeFileHash(const fs::path& file, std::stop_token stop) {
    // Only the regular file itself: a FIFO there would block the open, and a
    // link to /dev/zero would never end.
    platform::FileRead why;
    int fd = platform::openRegularFile(file, platform::Links::notFollowed, why);
    // Any open failure, a link or non-regular file included, reports the file as not found by its
    // name only.
    if (fd < 0) throw HubClientError::fileNotFound(file.filename().string());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    constexpr size_t kBlock = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kBlock]);
    Sha256 hash;
    for (;;) {
        // Cancellation is checked before each 1 MiB read, so it takes effect within one block.
        if (stop.stop_requested()) throw UrlError(UrlError::Code::cancelled);
        ssize_t n = ::read(fd, buffer.get(), kBlock);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of input, or a read error that ends it
        hash.update(buffer.get(), static_cast<size_t>(n));
    }
    return hash.finalHex();
}

std::string formatMetadataTimestamp(double seconds) {
    char buffer[400];
    // Fixed notation never switches to an exponent; the longest fixed-notation double fits in 400
    // bytes.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (error != std::errc{}) return "0.0";
    std::string text(buffer, end);
    // Whole values come back without a point, so 12 gets ".0"; "inf" and "nan" are left as they
    // are.
    if (text.find('.') == std::string::npos && text.find_first_of("ni") == std::string::npos) text += ".0";
    return text;
}

}  // namespace hub
