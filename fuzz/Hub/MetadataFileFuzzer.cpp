// Feeds arbitrary bytes to the cache-record parser: it must classify every
// input as a record or as invalid, never crash, and keep its invariants.

#include "Hub/DownloadMetadata.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // The reader refuses ill-formed UTF-8 before parsing; the parser must
    // still cope with it.
    bool wellFormed = hub::isValidUtf8(text);
    auto parsed = hub::parseDownloadMetadata(text, "file");
    if (auto* record = std::get_if<hub::LocalDownloadFileMetadata>(&parsed)) {
        // The trimmed fields are parts of the input.
        if (record->commitHash.size() > size || record->etag.size() > size) std::abort();
        if (wellFormed && (!hub::isValidUtf8(record->commitHash) || !hub::isValidUtf8(record->etag))) std::abort();
        double seconds = record->timestamp.time_since_epoch().count();
        (void)hub::formatMetadataTimestamp(seconds);
    } else if (std::get<std::string>(parsed).empty()) {
        std::abort();
    }
    return 0;
}
