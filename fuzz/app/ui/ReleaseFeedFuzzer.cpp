// The release feed parser on arbitrary bytes: it either refuses the input
// with ReleaseFeedError::malformed or yields releases whose versions all parse
// and compare consistently with the running version.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ui/update/ReleaseFeed.h"
#include "platform/base/Precondition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmorand::ui;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        const ReleaseFeed feed = ReleaseFeed::parse(body);
        for (const Release& release : feed.releases()) {
            const auto version = Version::parse(release.version);
            VELMORAND_PRECONDITION(version.has_value(), "a parsed release has a valid version");
            VELMORAND_PRECONDITION(!(*version < *version), "versions are irreflexive");
        }
        if (const auto newer = feed.newerThan("0.1.0")) {
            VELMORAND_PRECONDITION(*Version::parse("0.1.0") < *Version::parse(newer->version),
                                   "a newer release is newer");
        }
    } catch (const ReleaseFeedError& error) {
        VELMORAND_PRECONDITION(error.code() == ReleaseFeedError::Code::malformed, "parsing only reports malformed feeds");
    }
    return 0;
}
