// Arbitrary bytes as a repository listing answer, then every check a
// snapshot makes on the names before it writes anything. Every refusal must
// be a HubClientError; any other exception, a crash or a sanitizer report is
// a bug.

#include "Hub/HubApi.h"
#include "Hub/HubClientError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    try {
        auto names = hub::parseRepositoryListing(body);
        for (const auto& name : names) {
            if (name.size() > size) std::abort();  // every name is a part of the answer
            hub::checkSafeRelativeFilename(name);
            (void)hub::globMatches("*.json", name);
        }
        hub::checkNoFileFolderClash(names);
    } catch (const hub::HubClientError& error) {
        if (error.errorDescription().empty()) std::abort();
    }
    return 0;
}
