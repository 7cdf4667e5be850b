/*
 * Builds each TokenizerError case together with its fixed description. The four cases that take
 * text keep it as the payload and also write it into the description. The other cases leave the
 * payload empty and use a constant message.
 */
#include "Tokenizers/TokenizerError.h"

#include <utility>

namespace tokenizers {

TokenizerError::TokenizerError(Case kind, std::string payload, std::string description)
    : case_(kind), payload_(std::move(payload)), description_(std::move(description)) {}

TokenizerError TokenizerError::unsupportedTokenizer(std::string name) {
    // The description is built from name first, because name is then moved into the payload; doing
    // this the other way round could leave the message without the name.
    std::string description = "The tokenizer type '" + name + "' is not supported.";
    return {Case::unsupportedTokenizer, std::move(name), std::move(description)};
}

TokenizerError TokenizerError::chatTemplate(std::string message) {
    std::string description = "Chat template error: " + message;
    return {Case::chatTemplate, std::move(message), std::move(description)};
}

TokenizerError TokenizerError::tooLong(std::string message) {
    std::string description = "Input is too long: " + message;
    return {Case::tooLong, std::move(message), std::move(description)};
}

TokenizerError TokenizerError::mismatchedConfig(std::string message) {
    std::string description = "Tokenizer configuration mismatch: " + message;
    return {Case::mismatchedConfig, std::move(message), std::move(description)};
}

TokenizerError TokenizerError::missingConfig() {
    // Empty braces give an empty payload, matching the header's rule that only the first four
    // cases carry one.
    return {Case::missingConfig, {}, "Tokenizer configuration is missing."};
}

TokenizerError TokenizerError::missingTokenizerClassInConfig() {
    return {Case::missingTokenizerClassInConfig, {}, "The tokenizer class is not specified in the configuration."};
}

TokenizerError TokenizerError::missingVocab() {
    return {Case::missingVocab, {}, "Vocabulary file is missing from the tokenizer configuration."};
}

TokenizerError TokenizerError::malformedVocab() {
    return {Case::malformedVocab, {}, "The vocabulary file is malformed or corrupted."};
}

TokenizerError TokenizerError::missingChatTemplate() {
    return {Case::missingChatTemplate, {},
            "This tokenizer does not have a chat template, and no template was passed."};
}

}  // namespace tokenizers
