#pragma once

// Reads JSON text (RFC 8259, UTF-8) straight into a Config.
//
// The reading keeps what configuration files hold:
// - Every string and key keeps its code points exactly as written; a U+FEFF
//   (byte-order mark) at the start of a string is part of the string.
//   A single UTF-8 byte-order mark before the top-level value is skipped.
// - true and false become the integers 1 and 0 (Config::boolean() reads
//   them back as booleans).
// - A number whose value is a whole number within the signed 64-bit range
//   becomes an integer, also when written with a fraction or an exponent
//   (1.0, 2e3, -0.0). Every other number becomes a float, rounded once from
//   its decimal text to the nearest 32-bit value; beyond the float range it
//   becomes an infinity or zero of its sign.
// - A later member with the same key (equal code units) replaces an earlier
//   one. Keys that are canonically equivalent but spelt differently stay two.
// - \u escapes of lone surrogates become U+FFFD.
//
// Malformed input (bad syntax, ill-formed UTF-8, control characters in
// strings, nesting deeper than maxDepth, a container with more than
// maxContainerEntries entries, a document of more than maxDocumentValues
// values or maxDocumentCharacters characters, trailing content) raises
// JsonReadError with the reason and its line and column.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Hub/Config.h"
#include "platform/base/RegularFile.h"

namespace hub {

class JsonReadError : public std::runtime_error {
public:
    // what(): "<reason> at line L, column C (byte offset O)"; line and column
    // count from 1, the column in bytes.
    JsonReadError(std::string reason, std::size_t offset, std::size_t line, std::size_t column);

    const std::string& reason() const noexcept { return reason_; }
    std::size_t offset() const noexcept { return offset_; }
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    std::string reason_;
    std::size_t offset_;
    std::size_t line_;
    std::size_t column_;
};

// A container with more entries than JsonReader::maxContainerEntries, or a
// document past JsonReader::maxDocumentValues or maxDocumentCharacters: not a
// syntax error but input larger than any configuration, which callers report
// as such rather than as malformed JSON.
class JsonTooLargeError : public JsonReadError {
public:
    using JsonReadError::JsonReadError;
};

class JsonReader {
public:
    // Arrays and objects nested deeper than this are rejected.
    static constexpr std::size_t maxDepth = 512;
    // Arrays with more elements, and objects with more members, are
    // rejected as soon as the entry past the bound is read, before the rest
    // costs memory. The largest real configurations (tokenizer vocabularies)
    // hold a few hundred thousand entries; the tokenizers refuse more than a
    // million with the exact count, and this stops the reading of a file
    // ten times that large early.
    static constexpr std::size_t maxContainerEntries = std::size_t{1} << 20;
    // One whole document is bounded too, so that containers within their
    // own bound cannot add up to gigabytes: at most maxDocumentValues values
    // (every scalar, array and object at any depth, members' values
    // included) and maxDocumentCharacters characters (UTF-16 code units) in
    // its strings and keys. The value, or the string, past a budget is
    // refused where it starts, before it costs memory. The largest published
    // tokenizer files (a 256,000-entry vocabulary, its merges as pairs, its
    // added tokens) hold under 2 million values and under 10 million
    // characters. A value costs at most about 200 bytes in memory (a
    // one-member object under a key of eight to fifteen characters, an
    // object member under such a key), so no document that is read takes
    // more than about 800 MiB beside its text (bench/Hub/hub_hostile_bench
    // measures the costliest shapes).
    static constexpr std::size_t maxDocumentValues = std::size_t{1} << 22;
    static constexpr std::size_t maxDocumentCharacters = std::size_t{1} << 25;

    // Parses one JSON text. Throws JsonReadError.
    static Config read(std::string_view text);

    // Reads a whole file and parses it. Only a regular file is read, never
    // waiting: a FIFO, a device, a terminal or a folder at the path raises
    // std::filesystem::filesystem_error (EINVAL, what() holding
    // kNotRegularFile) at once, and so does a link at the path itself when
    // `links` is Links::notFollowed (files of a cache; a folder of the
    // user's may well hold links). Other failures raise the same error with
    // the path and the system's error code (e.g. no such file); bad JSON
    // raises JsonReadError.
    static Config readFile(const std::filesystem::path& path, platform::Links links = platform::Links::followed);

    // The whole content of a file, with the same errors as readFile.
    static std::string readFileBytes(const std::filesystem::path& path, size_t maxBytes = kMaxFileBytes,
                                     platform::Links links = platform::Links::followed);

    static constexpr const char* kNotRegularFile = "not a regular file, so not read";

    // Files longer than this are refused (std::filesystem::filesystem_error
    // with EFBIG) before they are read: the largest real tokenizer files
    // are a few tens of MiB.
    static constexpr size_t kMaxFileBytes = 256 * 1024 * 1024;
};

}  // namespace hub
