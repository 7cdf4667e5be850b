// Feeds arbitrary bytes, split into lines, to the response-header parsing:
// status lines, header fields, sizes, "Link" relations and the redirect
// references the HEAD loop follows.

#include "Hub/HttpHeaders.h"
#include "Hub/Url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    hub::HttpHeaders headers;
    size_t start = 0;
    // Every line keeps its own '\n' (end - start + 1), and the loop runs once more when start
    // equals the size, so an empty input or one ending in '\n' still yields a final empty line;
    // "a\nb" gives "a\n" then "b".
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        std::string_view line = input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
        // A line that reads as a status line is only range-checked and never becomes a header
        // field.
        if (auto status = hub::parseStatusLine(line)) {
            if (*status < 0 || *status > 999) std::abort();
        } else {
            headers.addLine(line);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (const auto& [name, value] : headers.fields()) {
        // Each stored field needs a non-empty name free of ':', and looking that name up must give
        // back the same value.
        if (name.empty() || name.find(':') != std::string::npos) std::abort();
        if (headers.value(name) != value) std::abort();
        (void)hub::parseDecimalInt64(value);
        (void)hub::linkUrl(value, "xet-auth");
        // A reference without a host is resolved against a fixed base, so its path and query must
        // never move it off that base's host.
        if (auto reference = hub::parseUrlReference(value); reference && !reference->hasHost) {
            if (auto base = hub::Url::parse("http://127.0.0.1:1/a?b")) {
                auto resolved = base->withPathAndQuery(reference->path, reference->query);
                if (resolved.host() != "127.0.0.1") std::abort();  // a relative redirect never changes host
            }
        }
        // Printing a parsed URL must be a fixed point: reparsing the printed form gives the same
        // text.
        if (auto url = hub::Url::parse(value)) {
            auto again = hub::Url::parse(url->string());
            if (!again || again->string() != url->string()) std::abort();
            (void)url->appendingPath(value).lastPathComponent();
        }
    }
    (void)hub::linkUrl(input, "next");
    return 0;
}
