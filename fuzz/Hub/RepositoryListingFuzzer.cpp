// Arbitrary bytes as a repository listing answer, then every check a
// snapshot makes on the names before it writes anything. Every refusal must
// be a HubClientError; any other exception, a crash or a sanitizer report is
// a bug. The listing is read event by event: its names (or its refusal) must
// be those of reading the whole document, and with a bound of three entries
// it must give the same names or refuse a listing of more than three.

#include "Hub/HubApi.h"
#include "Hub/HubClientError.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The whole document first, then its "siblings": the reading the listing
// reader must agree with. Nothing when the answer is no listing.
std::optional<std::vector<std::string>> namesOfWholeDocument(std::string_view body) {
    nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
    if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
    auto siblings = answer.find("siblings");
    if (siblings == answer.end() || !siblings->is_array()) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& sibling : *siblings) {
        auto name = sibling.is_object() ? sibling.find("rfilename") : sibling.end();
        if (!sibling.is_object() || name == sibling.end() || !name->is_string()) return std::nullopt;
        names.push_back(name->get<std::string>());
    }
    return names;
}

std::optional<std::vector<std::string>> namesRead(std::string_view body, size_t maxFiles, bool& tooMany) {
    tooMany = false;
    try {
        return hub::parseRepositoryListing(body, maxFiles);
    } catch (const hub::HubClientError& error) {
        if (error.errorDescription().empty()) std::abort();
        tooMany = error.kind() == hub::HubClientError::Case::downloadError;
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto expected = namesOfWholeDocument(body);
    bool tooMany = false;
    const auto names = namesRead(body, hub::kMaxListedFiles, tooMany);
    if (names != expected || tooMany) std::abort();  // no fuzz input comes near the real bound

    const auto bounded = namesRead(body, 3, tooMany);
    if (expected && expected->size() > 3 && !tooMany) std::abort();
    if (!tooMany && bounded != expected) std::abort();

    if (!names) return 0;
    try {
        for (const auto& name : *names) {
            if (name.size() > size) std::abort();  // every name is a part of the answer
            hub::checkSafeRelativeFilename(name);
            (void)hub::globMatches("*.json", name);
        }
        hub::checkNoFileFolderClash(*names);
    } catch (const hub::HubClientError& error) {
        if (error.errorDescription().empty()) std::abort();
    }
    return 0;
}
