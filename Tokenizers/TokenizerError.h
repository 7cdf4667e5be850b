#pragma once

// The errors of the tokenizer library.
//
// TokenizerError carries one of nine fixed cases. ConfigurationError is a
// tokenizer configuration that cannot be used (an unsupported stage "type", a
// missing required setting, an expression that does not compile, a malformed
// model section): it ends the construction of the tokenizer, and what() is
// the message naming the problem.

#include <stdexcept>
#include <string>

namespace tokenizers {

class TokenizerError : public std::exception {
public:
    // The cases in their fixed order.
    enum class Case {
        unsupportedTokenizer,           // "The tokenizer type '<name>' is not supported."
        chatTemplate,                   // "Chat template error: <message>"
        tooLong,                        // "Input is too long: <message>"
        mismatchedConfig,               // "Tokenizer configuration mismatch: <message>"
        missingConfig,                  // "Tokenizer configuration is missing."
        missingTokenizerClassInConfig,  // "The tokenizer class is not specified in the configuration."
        missingVocab,                   // "Vocabulary file is missing from the tokenizer configuration."
        malformedVocab,                 // "The vocabulary file is malformed or corrupted."
        missingChatTemplate,            // "This tokenizer does not have a chat template, and no template was passed."
    };

    static TokenizerError unsupportedTokenizer(std::string name);
    static TokenizerError chatTemplate(std::string message);
    static TokenizerError tooLong(std::string message);
    static TokenizerError mismatchedConfig(std::string message);
    static TokenizerError missingConfig();
    static TokenizerError missingTokenizerClassInConfig();
    static TokenizerError missingVocab();
    static TokenizerError malformedVocab();
    static TokenizerError missingChatTemplate();

    Case kind() const noexcept { return case_; }
    // The payload of the first four cases; empty for the others.
    const std::string& payload() const noexcept { return payload_; }
    const std::string& errorDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    TokenizerError(Case kind, std::string payload, std::string description);

    Case case_;
    std::string payload_;
    std::string description_;
};

class ConfigurationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tokenizers
