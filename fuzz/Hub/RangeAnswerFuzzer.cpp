// Arbitrary answers to a file request: the first bytes choose the status,
// the position a Range header asked for and the expected size; the rest are
// header lines. Whatever the downloader accepts must keep the partial file
// consistent with the request; every refusal must be a DownloadError.

#include "Hub/Downloader.h"
#include "Hub/HttpHeaders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

int64_t smallNumber(const uint8_t* bytes) { return int64_t(bytes[0]) | (int64_t(bytes[1]) << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static constexpr int kStatuses[] = {200, 206, 204, 416, 500, 302};
    const int status = kStatuses[data[0] % 6];
    std::optional<int64_t> rangeStart;
    if (data[0] & 0x80) rangeStart = smallNumber(data + 1);
    std::optional<int64_t> expectedSize;
    if (data[0] & 0x40) expectedSize = smallNumber(data + 3);

    std::string_view text(reinterpret_cast<const char*>(data + 5), size - 5);
    hub::HttpHeaders headers;
    while (!text.empty()) {
        auto end = text.find('\n');
        headers.addLine(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    if (auto value = headers.value("Content-Range")) {
        if (auto range = hub::parseContentRange(*value)) {
            if (range->first < 0 || range->first > range->last) std::abort();
            if (range->completeLength && range->last >= *range->completeLength) std::abort();
        }
    }
    try {
        auto plan = hub::Downloader::planBody(status, headers, rangeStart, expectedSize);
        if (status < 200 || status > 299) std::abort();
        if (status == 206) {
            // A part counts only as the answer to a range, from where it was asked.
            if (!rangeStart || plan.restart || !plan.end || *plan.end <= *rangeStart) std::abort();
            if (expectedSize && *plan.end > *expectedSize) std::abort();
        } else {
            if (plan.restart != rangeStart.has_value()) std::abort();
            if (expectedSize && plan.end != expectedSize) std::abort();
        }
    } catch (const hub::Downloader::DownloadError&) {
    }
    return 0;
}
