// Arbitrary HEAD answers (a status byte, then header lines) turned into file
// metadata, and the metadata through the checks a download makes before it
// names a partial file after the etag.

#include "Hub/EnvironmentError.h"
#include "Hub/HubApi.h"
#include "Hub/HubClientError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr int kStatuses[] = {200, 302, 307, 301, 404, 206};
    hub::HttpResponse response;
    response.statusCode = kStatuses[data[0] % 6];
    if (data[0] & 0x80) response.url = "http://127.0.0.2:1/lfs/a";
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!text.empty()) {
        auto end = text.find('\n');
        response.headers.addLine(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    static const hub::Url url = *hub::Url::parse("http://127.0.0.1:1/org/repo/resolve/main/config.json");
    auto metadata = hub::fileMetadataFromResponse(response, url, "http://127.0.0.1:1");
    // Only a redirect's own (possibly empty) Location can leave no location;
    // the download refuses that case.
    if (response.statusCode != 302 && metadata.location.empty()) std::abort();
    if (metadata.etag) {
        try {
            hub::checkSafeEtag(*metadata.etag);
            if (metadata.etag->size() > hub::kMaxEtagLength) std::abort();
            if (metadata.etag->find('/') != std::string::npos) std::abort();
        } catch (const hub::EnvironmentError&) {
        } catch (const hub::HubClientError&) {
        }
    }
    return 0;
}
