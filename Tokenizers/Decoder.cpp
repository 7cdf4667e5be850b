/*
 * Builds decoders from configuration sections and implements the decoding of each kind. Every
 * decode takes the token list by value, rewrites or regroups it, and returns the new list.
 * DecoderSequence passes that list through its members in order. ByteLevel, ByteFallback and Fuse
 * can change how many pieces there are by joining runs of tokens. The other kinds give one piece
 * for each token.
 */
#include "Tokenizers/Decoder.h"

#include "Hub/Config.h"
#include "Tokenizers/ByteLevelTables.h"
#include "Tokenizers/StringSplit.h"
#include "Tokenizers/StageSequence.h"
#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/Unicode.h"

namespace tokenizers {

namespace {

// Members are built without added tokens, so a ByteLevel decoder inside a sequence treats every
// token as bytes.
std::unique_ptr<Decoder> makeSequence(const hub::Config& config) {
    return std::make_unique<DecoderSequence>(buildSequenceMembers<Decoder>(
        config, "decoders", "No decoders in Sequence", [](const hub::Config& section) { return DecoderFactory::fromConfig(section); }));
}

// Each of the three keys must be present with the right kind of value, or its own error is thrown.
// start and stop are not range-checked here.
std::unique_ptr<Decoder> makeStrip(const hub::Config& config) {
    const std::optional<std::string> content = config["content"].string();
    if (!content) throw ConfigurationError("Incorrect StripDecoder configuration: can't parse `content`.");
    const std::optional<std::int64_t> start = config["start"].integer();
    if (!start) throw ConfigurationError("Incorrect StripDecoder configuration: can't parse `start`.");
    const std::optional<std::int64_t> stop = config["stop"].integer();
    if (!stop) throw ConfigurationError("Incorrect StripDecoder configuration: can't parse `stop`.");
    return std::make_unique<StripDecoder>(*content, *start, *stop);
}

}  // namespace

// The type must match exactly. A missing "type" returns null without an error. The defaults are
// cleanup off, no prefix space and replacement "_". A null added-token pointer becomes an empty
// set.
std::unique_ptr<Decoder> DecoderFactory::fromConfig(const hub::Config& config, const AddedTokenSet* addedTokens) {
    const std::optional<std::string> type = config["type"].string();
    if (!type) return nullptr;
    if (*type == "Sequence") return makeSequence(config);
    if (*type == "WordPiece") {
        const std::optional<std::string> prefix = config["prefix"].string();
        if (!prefix) throw ConfigurationError("Missing `prefix` configuration for WordPieceDecoder.");
        return std::make_unique<WordPieceDecoder>(*prefix, config["cleanup"].boolean(false));
    }
    if (*type == "ByteLevel") return std::make_unique<ByteLevelDecoder>(addedTokens ? *addedTokens : AddedTokenSet{});
    if (*type == "Replace") return std::make_unique<ReplaceDecoder>(StringReplacePattern::from(config));
    if (*type == "ByteFallback") return std::make_unique<ByteFallbackDecoder>();
    if (*type == "Fuse") return std::make_unique<FuseDecoder>();
    if (*type == "Strip") return makeStrip(config);
    if (*type == "Metaspace") {
        return std::make_unique<MetaspaceDecoder>(config["addPrefixSpace"].boolean(false),
                                                  config["replacement"].string("_"));
    }
    throw ConfigurationError("Unsupported Decoder type: " + *type);
}

std::vector<std::string> DecoderSequence::decode(std::vector<std::string> tokens) const {
    for (const auto& decoder : decoders_) tokens = decoder->decode(std::move(tokens));
    return tokens;
}

// re_ is used only by cleanUpByExpression. cleanUp does the same matching by hand.
WordPieceDecoder::WordPieceDecoder(std::string prefix, bool cleanup)
    : prefix_(std::move(prefix)), cleanup_(cleanup), re_(R"(\s(\.|\?|\!|\,|'\s|n't|'m|'s|'ve|'re))") {}

std::string WordPieceDecoder::cleanUpByExpression(std::string_view text) const {
    return replacingOccurrences(re_.replaceAll(text, "$1"), " do not", " don't");
}

void WordPieceDecoder::cleanUp(std::string& text) const {
    // The clean-up expression \s(\.|\?|\!|\,|'\s|n't|'m|'s|'ve|'re) with the
    // template "$1", matched by hand (it runs for every decoded token):
    // white space before one of the alternatives, tried in order, is dropped.
    const auto whiteSpaceAt = [&](std::size_t i) -> std::size_t {
        if (i >= text.size()) return 0;
        std::size_t length = 0;
        return unicode::isWhiteSpace(unicode::decodeScalar(text, i, length)) ? length : 0;
    };
    const auto groupAt = [&](std::size_t i) -> std::size_t {
        const std::string_view rest = std::string_view(text).substr(i);
        if (rest.empty()) return 0;
        const char c = rest[0];
        if (c == '.' || c == '?' || c == '!' || c == ',') return 1;
        // A quote followed by white space is one group that includes that white space. It is tried
        // before "'s" and the other contractions.
        if (c == '\'') {
            if (const std::size_t space = whiteSpaceAt(i + 1)) return 1 + space;
        }
        for (const std::string_view word : {"n't", "'m", "'s", "'ve", "'re"}) {
            if (rest.starts_with(word)) return word.size();
        }
        return 0;
    };
    std::string out;
    std::size_t copied = 0;
    // For example, "hello , world" finds a space at 5 and "," at 6. It appends "hello" and ",",
    // sets copied to 7, and gives "hello, world".
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t space = whiteSpaceAt(i);
        if (space == 0) {
            ++i;
            continue;
        }
        const std::size_t group = groupAt(i + space);
        if (group == 0) {
            // White space that is not followed by a group is kept. So "a  ." drops only the second
            // space and gives "a .".
            i += space;
            continue;
        }
        out.append(text, copied, i - copied);
        out.append(text, i + space, group);
        i += space + group;
        copied = i;
    }
    // When copied is still 0, nothing matched and the token is left as it was, without a copy.
    if (copied > 0) {
        out.append(text, copied, std::string::npos);
        text = std::move(out);
    }
    // This runs after the loop. The find avoids rebuilding the string in the common case.
    if (text.find(" do not") != std::string::npos) text = replacingOccurrences(text, " do not", " don't");
}

// The first token is left as it is. Each later token loses the prefix if it has one, and otherwise
// gets a leading space. With prefix "##", ["un","##able","to"] becomes ["un","able"," to"].
// Clean-up then runs on each token, so a token " ." becomes ".".
std::vector<std::string> WordPieceDecoder::decode(std::vector<std::string> tokens) const {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string& token = tokens[i];
        if (i > 0) {
            if (token.starts_with(prefix_)) {
                token.erase(0, prefix_.size());
            } else {
                token.insert(token.begin(), ' ');
            }
        }
        if (cleanup_) cleanUp(token);
    }
    return tokens;
}

// An empty added token sets no flag. isAddedToken still checks the set for an empty token.
ByteLevelDecoder::ByteLevelDecoder(AddedTokenSet addedTokens) : addedTokens_(std::move(addedTokens)) {
    for (const std::string& token : addedTokens_) {
        if (!token.empty()) addedTokenStarts_[static_cast<unsigned char>(token[0])] = true;
    }
}

bool ByteLevelDecoder::isAddedToken(const std::string& token) const {
    // If a token's first byte starts no added token, the method returns without a hash lookup.
    if (!token.empty() && !addedTokenStarts_[static_cast<unsigned char>(token[0])]) return false;
    return addedTokens_.count(token) != 0;
}

void ByteLevelDecoder::appendTokenBytes(std::string& out, std::string_view token) {
    for (std::size_t i = 0; i < token.size();) {
        std::size_t length = 0;
        const char32_t scalar = unicode::decodeScalar(token, i, length);
        // A character outside the byte alphabet (text that is not
        // byte-level) is kept as its own UTF-8 bytes.
        if (const auto byte = byteLevel::byteForScalar(scalar)) {
            out.push_back(static_cast<char>(*byte));
        } else {
            out.append(token, i, length);
        }
        i += length;
    }
}

// Runs of tokens that are not added tokens are joined as bytes and decoded as one string. A
// character whose bytes are split across tokens therefore comes out whole. Added tokens end a run
// and pass through unchanged. hasPending is separate from pending.empty(), so an empty token still
// produces a piece, possibly an empty one.
std::vector<std::string> ByteLevelDecoder::decode(std::vector<std::string> tokens) const {
    std::vector<std::string> out;
    std::string pending;  // the bytes of the current run
    bool hasPending = false;
    const auto flush = [&] {
        if (!hasPending) return;
        out.push_back(unicode::decodeUtf8Lossy(pending));
        pending.clear();
        hasPending = false;
    };
    for (std::string& token : tokens) {
        if (isAddedToken(token)) {
            flush();
            out.push_back(std::move(token));
            continue;
        }
        hasPending = true;
        appendTokenBytes(pending, token);
    }
    flush();
    return out;
}

std::vector<std::string> ReplaceDecoder::decode(std::vector<std::string> tokens) const {
    // Without a pattern, the tokens are returned unchanged.
    if (!pattern_) return tokens;
    for (std::string& token : tokens) token = pattern_->replace(token);
    return tokens;
}

// "<0x41>" gives 65, and "<0x+A>" gives 10. The token must be exactly six bytes, and any character
// that is not a hexadecimal digit rejects it.
std::optional<std::uint8_t> ByteFallbackDecoder::byteOf(std::string_view token) noexcept {
    if (token.size() != 6 || !token.starts_with("<0x") || token[5] != '>') return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const int low = digit(token[4]);
    if (low < 0) return std::nullopt;
    if (token[3] == '+') return static_cast<std::uint8_t>(low);
    const int high = digit(token[3]);
    if (high < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

// Consecutive byte tokens are collected and decoded as one string. So "<0xE2>", "<0x82>", "<0xAC>"
// become one piece of those three bytes. Any other token ends the run and passes through
// unchanged.
std::vector<std::string> ByteFallbackDecoder::decode(std::vector<std::string> tokens) const {
    std::vector<std::string> out;
    std::string pending;
    const auto flush = [&] {
        if (pending.empty()) return;
        out.push_back(unicode::decodeUtf8Lossy(pending));
        pending.clear();
    };
    for (std::string& token : tokens) {
        if (const auto byte = byteOf(token)) {
            pending.push_back(static_cast<char>(*byte));
            continue;
        }
        flush();
        out.push_back(std::move(token));
    }
    flush();
    return out;
}

// The result always has exactly one element, which is an empty string when there are no tokens.
std::vector<std::string> FuseDecoder::decode(std::vector<std::string> tokens) const {
    std::string fused;
    for (const std::string& token : tokens) fused += token;
    return {std::move(fused)};
}

// Each token loses at most start_ leading and stop_ trailing ASCII spaces. Because end stays above
// begin, the two sides never overlap. With start 1, "  a" becomes " a". A zero or negative limit
// strips nothing on that side.
std::vector<std::string> StripDecoder::decode(std::vector<std::string> tokens) const {
    for (std::string& token : tokens) {
        std::size_t begin = 0;
        while (static_cast<std::int64_t>(begin) < start_ && begin < token.size() && token[begin] == ' ') ++begin;
        std::size_t end = token.size();
        while (static_cast<std::int64_t>(token.size() - end) < stop_ && end > begin && token[end - 1] == ' ') --end;
        token = token.substr(begin, end - begin);
    }
    return tokens;
}

// The replacement is turned into a space in every token. Then, with addPrefixSpace, one leading
// space is removed from the first token only.
std::vector<std::string> MetaspaceDecoder::decode(std::vector<std::string> tokens) const {
    for (std::string& token : tokens) token = replacingOccurrences(token, replacement_, " ");
    if (addPrefixSpace_ && !tokens.empty() && tokens.front().starts_with(' ')) tokens.front().erase(0, 1);
    return tokens;
}

}  // namespace tokenizers
