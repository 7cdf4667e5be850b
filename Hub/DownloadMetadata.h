#pragma once

// The ".metadata" records of the snapshot cache: three lines (commit hash,
// etag, time of writing in seconds since 1970) beside every downloaded file,
// their reading, validation and atomic writing, the hash-pattern test and
// the SHA-256 of a local file.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

namespace hub {

struct LocalDownloadFileMetadata {
    using Timestamp = std::chrono::sys_time<std::chrono::duration<double>>;

    std::string commitHash;
    std::string etag;
    std::string filename;
    Timestamp timestamp;
};

// Parses the text of a record. Gives the record, or the reason it is
// invalid ("Metadata file is missing required fields", "Invalid timestamp
// format"). `filename` is the record's name without ".metadata".
std::variant<LocalDownloadFileMetadata, std::string> parseDownloadMetadata(std::string_view text,
                                                                           std::string filename);

// Reads the record at `metadataPath`. Nothing when there is no file, or when
// it was unusable and has been deleted (the deletion is logged). Only a
// regular file is a record: a link, a FIFO or a device there is unusable and
// removed (a link itself, never what it names), without being opened. A
// folder there is never removed. Throws EnvironmentError::invalidMetadata,
// naming the path, for a folder and when an unusable record cannot be deleted.
std::optional<LocalDownloadFileMetadata> readDownloadMetadata(const std::filesystem::path& metadataPath);

// Writes the record atomically (temporary file, fsync, rename), creating its
// folders. Throws EnvironmentError::fileWrite.
void writeDownloadMetadata(std::string_view commitHash, std::string_view etag,
                           const std::filesystem::path& metadataPath);

// True when the ICU regular expression `pattern` matches somewhere in `hash`;
// false as well when the pattern does not compile.
bool isValidHash(std::string_view hash, std::string_view pattern);

// The file's SHA-256 as 64 lowercase hex digits, read in 1 MiB blocks. A file
// that cannot be opened, or is no regular file (a link, a FIFO, a device: none
// is opened through), raises HubClientError::fileNotFound with the file's
// name; a read error ends the input silently. A triggered `stop` ends the
// reading with UrlError::cancelled.
std::string computeFileHash(const std::filesystem::path& file, std::stop_token stop = {});

// Seconds since 1970 in the shortest positional form with a fraction ("12.5", "3.0").
std::string formatMetadataTimestamp(double seconds);

// True for well-formed UTF-8.
bool isValidUtf8(std::string_view text);

}  // namespace hub
