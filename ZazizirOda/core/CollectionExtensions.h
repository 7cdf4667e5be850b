#pragma once

// Small list operations the engine offers beside its data model.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ZazizirOda/core/Outcome.h"
#include "ZazizirOda/core/TranscriptionSegment.h"

namespace zaziziroda {

// The first occurrence of each element, in order.
template <typename T>
std::vector<T> orderedSet(const std::vector<T>& values) {
    std::unordered_set<T> seen;
    std::vector<T> result;
    for (const T& value : values) {
        if (seen.insert(value).second) result.push_back(value);
    }
    return result;
}

// The texts that match the glob `pattern` (POSIX fnmatch without flags: "*"
// and "?" also match "/" and a leading "."; case-sensitive), in their order.
std::vector<std::string> matching(const std::vector<std::string>& texts, const std::string& pattern);

// Each success's value, or nothing for a failure; the errors are dropped.
template <typename Value>
std::vector<std::optional<Value>> toOptionalArrays(const std::vector<Outcome<Value>>& outcomes) {
    std::vector<std::optional<Value>> result;
    result.reserve(outcomes.size());
    for (const Outcome<Value>& outcome : outcomes) {
        if (outcome.hasValue()) {
            result.emplace_back(outcome.value());
        } else {
            result.emplace_back(std::nullopt);
        }
    }
    return result;
}

// Whether some segment of `segments` starts where `segment` starts; no other
// field is compared.
bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment);

}  // namespace zaziziroda
