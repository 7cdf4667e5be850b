/*
 * Builds pre-tokenizers from a configuration section's "type" and implements how each kind cuts
 * one text into pieces. The factory hands each type to a builder, and Sequence sections recurse
 * back into the factory for their members. A sequence feeds the whole list of pieces from one
 * member into the next through the vector overload of preTokenize(). Byte-level splitting makes
 * its pieces one at a time in forEachPiece(), and its preTokenize() only collects them. The
 * fixed-expression kinds keep the texts of their regex matches, while Split and Metaspace cut with
 * split().
 */
#include "Tokenizers/PreTokenizer.h"

#include "Hub/Config.h"
#include "Tokenizers/ByteLevelPattern.h"
#include "Tokenizers/ByteLevelTables.h"
#include "Tokenizers/StringReplacePattern.h"
#include "Tokenizers/StringSplit.h"
#include "Tokenizers/StageSequence.h"
#include "Tokenizers/TokenizerError.h"

namespace tokenizers {

namespace {

// The body of a bracket class without its brackets, so punctuation() and bert() can wrap it in
// "[...]" or "[^...]".
constexpr std::string_view punctuationClass = R"(\p{P}\u0021-\u002F\u003A-\u0040\u005B-\u0060\u007B-\u007E)";

std::unique_ptr<PreTokenizer> makeSequence(const hub::Config& config) {
    // Each member section goes back through fromConfig(), so sequences may nest.
    return std::make_unique<PreTokenizerSequence>(buildSequenceMembers<PreTokenizer>(
        config, "pretokenizers", "No pretokenizers in Sequence", [](const hub::Config& section) { return PreTokenizerFactory::fromConfig(section); }));
}

std::unique_ptr<PreTokenizer> makeSplit(const hub::Config& config) {
    const hub::Config pattern = config["pattern"];
    // Stays empty (monostate) when the pattern has neither "String" nor "Regex", and the text then
    // comes back whole; "String" wins when both are present.
    SplitPreTokenizer::Pattern chosen;
    if (const std::optional<std::string> literal = pattern["String"].string()) {
        chosen = SplitPreTokenizer::Literal{*literal};
    } else if (const std::optional<std::string> expression = pattern["Regex"].string()) {
        try {
            // A pattern that does not compile surfaces as a ConfigurationError that names the
            // expression.
            chosen = std::make_shared<const Regex>(*expression);
        } catch (const RegexSyntaxError&) {
            throw ConfigurationError("Cannot build regexp from " + *expression);
        }
    }
    // "invert" defaults to false and only matters for a literal pattern: preTokenize() always
    // keeps the separators of an expression.
    return std::make_unique<SplitPreTokenizer>(std::move(chosen), config["invert"].boolean(false));
}

std::unique_ptr<PreTokenizer> makeMetaspace(const hub::Config& config) {
    const std::string replacement = config["replacement"].string(" ");
    // "strRep" defaults to the replacement itself, so most configurations use one string for both.
    const std::string stringReplacement = config["strRep"].string(replacement);
    checkInsertedText("Metaspace replacement", replacement);
    checkInsertedText("Metaspace replacement", stringReplacement);
    auto scheme = MetaspacePreTokenizer::PrependScheme::always;
    // Any name other than "first" or "never", including a misspelled one, leaves the scheme as
    // always.
    const std::string schemeName = config["prependScheme"].string("always");
    if (schemeName == "first") scheme = MetaspacePreTokenizer::PrependScheme::first;
    if (schemeName == "never") scheme = MetaspacePreTokenizer::PrependScheme::never;
    return std::make_unique<MetaspacePreTokenizer>(config["addPrefixSpace"].boolean(false), replacement,
                                                   stringReplacement, scheme, config["split"].boolean(true));
}

// Only the matched text is kept, and whatever lies between matches is dropped: "\S+" on "a  b"
// gives "a" and "b".
std::vector<std::string> matchTexts(std::string_view text, const Regex& re) {
    std::vector<std::string> pieces;
    for (const TextRange& range : re.searchRanges(text)) pieces.emplace_back(text.substr(range.begin, range.size()));
    return pieces;
}

// True when the text holds any character with a meaning in expressions; only then does Metaspace
// compile its replacement.
bool hasExpressionSyntax(std::string_view text) {
    return text.find_first_of("\\^$.|?*+()[]{}") != std::string_view::npos;
}

}  // namespace

// Each text is cut separately with the same options, and the pieces are concatenated;
// PreTokenizerSequence chains its members through this.
std::vector<std::string> PreTokenizer::preTokenize(const std::vector<std::string>& texts,
                                                   PreTokenizerOptions options) const {
    std::vector<std::string> pieces;
    for (const std::string& text : texts) {
        for (std::string& piece : preTokenize(std::string_view(text), options)) pieces.push_back(std::move(piece));
    }
    return pieces;
}

// Builds the whole list first; kinds that stream their pieces override this.
void PreTokenizer::forEachPiece(std::string_view text, PreTokenizerOptions options, const PieceVisitor& visit) const {
    for (const std::string& piece : preTokenize(text, options)) visit(piece);
}

std::unique_ptr<PreTokenizer> PreTokenizerFactory::fromConfig(const hub::Config& config) {
    const std::optional<std::string> type = config["type"].string();
    // Null means no pre-tokenizer, and callers then keep the text as one piece.
    if (!type) return nullptr;
    if (*type == "Sequence") return makeSequence(config);
    if (*type == "ByteLevel") {
        return std::make_unique<ByteLevelPreTokenizer>(config["addPrefixSpace"].boolean(false),
                                                       config["trimOffsets"].boolean(true),
                                                       config["useRegex"].boolean(true));
    }
    if (*type == "Punctuation") return MatchingPreTokenizer::punctuation();
    if (*type == "Digits") return MatchingPreTokenizer::digits(config["individualDigits"].boolean(false));
    if (*type == "Split") return makeSplit(config);
    // Both names give the same "\S+" matcher.
    if (*type == "Whitespace" || *type == "WhitespaceSplit") return MatchingPreTokenizer::whitespace();
    if (*type == "Metaspace") return makeMetaspace(config);
    if (*type == "BertPreTokenizer") return MatchingPreTokenizer::bert();
    throw ConfigurationError("Unsupported PreTokenizer type: " + *type);
}

std::vector<std::string> PreTokenizerSequence::preTokenize(std::string_view text, PreTokenizerOptions options) const {
    // Starts from the whole text as one piece, so an empty member list returns the text unchanged;
    // options pass unchanged to every piece.
    std::vector<std::string> pieces{std::string(text)};
    for (const auto& member : preTokenizers_) pieces = member->preTokenize(pieces, options);
    return pieces;
}

ByteLevelPreTokenizer::ByteLevelPreTokenizer(bool addPrefixSpace, bool trimOffsets, bool useRegex)
    : addPrefixSpace_(addPrefixSpace), trimOffsets_(trimOffsets), useRegex_(useRegex) {}

std::vector<std::string> ByteLevelPreTokenizer::preTokenize(std::string_view text, PreTokenizerOptions options) const {
    std::vector<std::string> out;
    forEachPiece(text, options, [&out](std::string_view piece) { out.emplace_back(piece); });
    return out;
}

void ByteLevelPreTokenizer::forEachPiece(std::string_view text, PreTokenizerOptions, const PieceVisitor& visit) const {
    // Reused for every piece, which is why the visitor's view is valid only during its call.
    std::string encoded;
    const auto emit = [&](std::string_view piece) {
        encoded.clear();
        // The encoded blank goes before every piece that lacks a leading space, not only before
        // the first.
        if (addPrefixSpace_ && !piece.starts_with(' ')) byteLevel::appendEncoded(encoded, " ");
        byteLevel::appendEncoded(encoded, piece);
        visit(encoded);
    };
    // Without the regex the whole text is one piece, and an empty text still produces one call to
    // visit.
    if (!useRegex_) {
        emit(text);
        return;
    }
    for (std::size_t start = 0; start < text.size();) {
        // The loop advances only because each match end lies past `start`.
        const std::size_t end = byteLevelPatternMatchEnd(text, start);
        emit(text.substr(start, end - start));
        start = end;
    }
}

std::vector<std::string> MatchingPreTokenizer::preTokenize(std::string_view text, PreTokenizerOptions) const {
    return matchTexts(text, re_);
}

void MatchingPreTokenizer::forEachPiece(std::string_view text, PreTokenizerOptions, const PieceVisitor& visit) const {
    for (const TextRange& range : re_.searchRanges(text)) visit(text.substr(range.begin, range.size()));
}

std::unique_ptr<PreTokenizer> MatchingPreTokenizer::punctuation() {
    const std::string c(punctuationClass);
    // Runs of non-punctuation and runs of punctuation alternate, so every character lands in some
    // piece: "a,b" gives "a", ",", "b".
    return std::make_unique<MatchingPreTokenizer>("[^" + c + "]+|[" + c + "]+");
}

std::unique_ptr<PreTokenizer> MatchingPreTokenizer::digits(bool individualDigits) {
    // For "ab12" this gives "ab", "12", or "ab", "1", "2" with individual digits.
    return std::make_unique<MatchingPreTokenizer>(individualDigits ? R"([^\d]+|\d)" : R"([^\d]+|\d+)");
}

std::unique_ptr<PreTokenizer> MatchingPreTokenizer::whitespace() {
    return std::make_unique<MatchingPreTokenizer>(R"(\S+)");
}

std::unique_ptr<PreTokenizer> MatchingPreTokenizer::bert() {
    const std::string c(punctuationClass);
    // Whitespace is dropped, and each punctuation character becomes its own piece: "hi, you" gives
    // "hi", ",", "you".
    return std::make_unique<MatchingPreTokenizer>(R"([^\s)" + c + "]+|[" + c + "]");
}

std::vector<std::string> SplitPreTokenizer::preTokenize(std::string_view text, PreTokenizerOptions) const {
    if (const auto* literal = std::get_if<Literal>(&pattern_)) {
        // The third argument keeps the separators as pieces unless invert is set.
        return split(text, std::string_view(literal->pattern), !invert_);
    }
    if (const auto* expression = std::get_if<std::shared_ptr<const Regex>>(&pattern_)) {
        return split(text, expression->get(), true);
    }
    return {std::string(text)};
}

MetaspacePreTokenizer::MetaspacePreTokenizer(bool addPrefixSpace, std::string replacement,
                                             std::string stringReplacement, PrependScheme prependScheme, bool split)
    : addPrefixSpace_(addPrefixSpace),
      replacement_(std::move(replacement)),
      stringReplacement_(std::move(stringReplacement)),
      prependScheme_(prependScheme),
      split_(split) {
    // A plain replacement is never compiled and is searched literally instead.
    if (hasExpressionSyntax(replacement_)) {
        try {
            replacementExpression_.emplace(replacement_);
        } catch (const RegexSyntaxError&) {
            throw ConfigurationError("Cannot build regexp from " + replacement_);
        }
    }
}

std::vector<std::string> MetaspacePreTokenizer::preTokenize(std::string_view text, PreTokenizerOptions options) const {
    // An empty section (between two added tokens, or an empty line) has no
    // word to prefix and yields no piece.
    if (text.empty()) return {};
    // Example with replacement "▁": "hi there" becomes "▁hi▁there" once the prefix is added below.
    std::string replaced = replacingOccurrences(text, " ", stringReplacement_);
    std::string_view prefix;
    // The prefix check uses `replacement_`, not `stringReplacement_`, so the two must agree for a
    // text that already starts with the marker.
    if (addPrefixSpace_ && !std::string_view(replaced).starts_with(replacement_)) {
        switch (prependScheme_) {
            case PrependScheme::always: prefix = stringReplacement_; break;
            case PrependScheme::first:
                // With the first scheme, only the section before the first added token gets the
                // prefix.
                if (options.firstSection) prefix = stringReplacement_;
                break;
            case PrependScheme::never: break;
        }
    }
    replaced.insert(0, prefix);
    if (!split_) return {std::move(replaced)};
    // Each marker starts the piece after it, so "▁hi▁there" splits into "▁hi" and "▁there".
    if (replacementExpression_) return split(replaced, &*replacementExpression_, SplitDelimiterBehavior::mergedWithNext);
    return split(replaced, std::string_view(replacement_), SplitDelimiterBehavior::mergedWithNext);
}

}  // namespace tokenizers
