/*
 * Default, element-by-element versions of the model's batch conversions, each looping over the
 * pure virtual single-item calls. The result vectors are reserved to the input size and keep one
 * entry per input, in input order.
 */
#include "Tokenizers/TokenizingModel.h"

namespace tokenizers {

std::vector<std::optional<int>> TokenizingModel::convertTokensToIds(const std::vector<std::string>& tokens) const {
    std::vector<std::optional<int>> ids;
    ids.reserve(tokens.size());
    for (const std::string& token : tokens) ids.push_back(convertTokenToId(token));
    return ids;
}

void TokenizingModel::appendIds(std::string_view text, std::vector<int>& ids) const {
    for (const std::string& token : tokenize(text)) {
        // Only ids that exist are appended, so a token without an id leaves no gap.
        if (const std::optional<int> id = convertTokenToId(token)) ids.push_back(*id);
    }
}

std::vector<std::optional<std::string>> TokenizingModel::convertIdsToTokens(const std::vector<int>& ids) const {
    std::vector<std::optional<std::string>> tokens;
    tokens.reserve(ids.size());
    for (const int id : ids) tokens.push_back(convertIdToToken(id));
    return tokens;
}

}  // namespace tokenizers
