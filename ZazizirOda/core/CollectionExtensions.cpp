/*
 * Implements the two list helpers that are not templates: filtering strings by a glob, and testing
 * segments for a matching start time.
 */
#include "ZazizirOda/core/CollectionExtensions.h"

#include <fnmatch.h>

#include <algorithm>

namespace zaziziroda {

std::vector<std::string> matching(const std::vector<std::string>& texts, const std::string& pattern) {
    std::vector<std::string> result;
    for (const std::string& text : texts) {
        // fnmatch returns 0 only on a match; any other result, including an error code, drops the
        // text.
        if (::fnmatch(pattern.c_str(), text.c_str(), 0) == 0) result.push_back(text);
    }
    return result;
}

bool contains(const std::vector<TranscriptionSegment>& segments, const TranscriptionSegment& segment) {
    return std::any_of(segments.begin(), segments.end(),
                       [&](const TranscriptionSegment& element) { return element.start == segment.start; });
}

}  // namespace zaziziroda
