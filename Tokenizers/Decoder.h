#pragma once

// Decoders turn the token strings of a model back into pieces of text; the
// pre-trained tokenizer joins the pieces. Each kind is named by the "type" of
// its configuration section and is immutable once built.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Tokenizers/Regex.h"
#include "Tokenizers/StringReplacePattern.h"

namespace hub {
class Config;
}

namespace tokenizers {

class Decoder {
public:
    virtual ~Decoder() = default;
    virtual std::vector<std::string> decode(std::vector<std::string> tokens) const = 0;
    std::vector<std::string> operator()(std::vector<std::string> tokens) const { return decode(std::move(tokens)); }
};

using AddedTokenSet = std::unordered_set<std::string>;

namespace DecoderFactory {
// No decoder for a null section or one without a string "type". Throws
// ConfigurationError "Unsupported Decoder type: <type>" for an unknown type
// and the kinds' own configuration errors.
std::unique_ptr<Decoder> fromConfig(const hub::Config& config, const AddedTokenSet* addedTokens = nullptr);
}  // namespace DecoderFactory

class DecoderSequence final : public Decoder {
public:
    explicit DecoderSequence(std::vector<std::unique_ptr<Decoder>> decoders) : decoders_(std::move(decoders)) {}
    std::vector<std::string> decode(std::vector<std::string> tokens) const override;

private:
    std::vector<std::unique_ptr<Decoder>> decoders_;
};

class WordPieceDecoder final : public Decoder {
public:
    WordPieceDecoder(std::string prefix, bool cleanup);
    std::vector<std::string> decode(std::vector<std::string> tokens) const override;

    // The clean-up of one token, in place.
    void cleanUp(std::string& text) const;
    // The same through the regular-expression engine, for tests.
    std::string cleanUpByExpression(std::string_view text) const;

private:

    std::string prefix_;
    bool cleanup_;
    Regex re_;
};

class ByteLevelDecoder final : public Decoder {
public:
    explicit ByteLevelDecoder(AddedTokenSet addedTokens = {});
    std::vector<std::string> decode(std::vector<std::string> tokens) const override;

    // Whether a token is an added token, which decoding keeps as its text.
    bool isAddedToken(const std::string& token) const;
    // The bytes another token stands for: each character of the byte
    // alphabet is its byte, any other character its own UTF-8 bytes.
    static void appendTokenBytes(std::string& out, std::string_view token);

private:

    AddedTokenSet addedTokens_;
    // The first bytes of the added tokens: most tokens need no lookup.
    bool addedTokenStarts_[256] = {};
};

class ReplaceDecoder final : public Decoder {
public:
    explicit ReplaceDecoder(std::optional<StringReplacePattern> pattern) : pattern_(std::move(pattern)) {}
    std::vector<std::string> decode(std::vector<std::string> tokens) const override;

private:
    std::optional<StringReplacePattern> pattern_;
};

class ByteFallbackDecoder final : public Decoder {
public:
    std::vector<std::string> decode(std::vector<std::string> tokens) const override;
    // The byte a "<0xHH>" token names (two hexadecimal digits in either case,
    // or "+" and one digit); absent for any other token.
    static std::optional<std::uint8_t> byteOf(std::string_view token) noexcept;
};

class FuseDecoder final : public Decoder {
public:
    std::vector<std::string> decode(std::vector<std::string> tokens) const override;
};

class StripDecoder final : public Decoder {
public:
    StripDecoder(std::string content, std::int64_t start, std::int64_t stop)
        : content_(std::move(content)), start_(start), stop_(stop) {}
    std::vector<std::string> decode(std::vector<std::string> tokens) const override;

private:
    std::string content_;  // read from the configuration; spaces are what is stripped
    std::int64_t start_;
    std::int64_t stop_;
};

class MetaspaceDecoder final : public Decoder {
public:
    MetaspaceDecoder(bool addPrefixSpace, std::string replacement)
        : addPrefixSpace_(addPrefixSpace), replacement_(std::move(replacement)) {}
    std::vector<std::string> decode(std::vector<std::string> tokens) const override;

private:
    bool addPrefixSpace_;
    std::string replacement_;
};

}  // namespace tokenizers
