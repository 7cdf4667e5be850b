/*
 * Turns configuration sections into post-processors that wrap one or two token sequences with
 * special tokens. PostProcessorFactory::fromConfig reads the "type" and hands the section to make,
 * which recurses for sequences. Each processor offers postProcess, which builds the final token
 * list, and wrapping, which reports the fixed tokens placed before and after a single sequence, or
 * none when the output is not such a wrap. SequenceProcessing chains its members for both calls.
 */
#include "Tokenizers/PostProcessor.h"

#include "Tokenizers/TokenizerError.h"
#include "Tokenizers/Unicode.h"

namespace tokenizers {

namespace {

std::pair<SpecialToken, SpecialToken> sepAndCls(const hub::Config& config) {
    // Both tokens are required and `sep` is checked first, so a section missing both reports
    // `sep`.
    const auto sep = config["sep"].token();
    if (!sep) throw ConfigurationError("Missing `sep` processor configuration");
    const auto cls = config["cls"].token();
    if (!cls) throw ConfigurationError("Missing `cls` processor configuration");
    return {SpecialToken{sep->first, sep->second}, SpecialToken{cls->first, cls->second}};
}

// Builds one kind from a section whose "type" is `type`.
std::unique_ptr<PostProcessor> make(const std::string& type, const hub::Config& config) {
    if (type == "TemplateProcessing") {
        const hub::Config::Array* single = config["single"].array();
        if (single == nullptr) throw ConfigurationError("Missing `single` processor configuration");
        const hub::Config::Array* pair = config["pair"].array();
        if (pair == nullptr) throw ConfigurationError("Missing `pair` processor configuration");
        // The template items are kept as configuration and read anew on every postProcess and
        // wrapping call.
        return std::make_unique<TemplateProcessing>(*single, *pair);
    }
    if (type == "ByteLevel") return std::make_unique<ByteLevelPostProcessor>();
    if (type == "RobertaProcessing") {
        auto [sep, cls] = sepAndCls(config);
        return std::make_unique<RobertaProcessing>(std::move(sep), std::move(cls), config["trimOffset"].boolean(true),
                                                   config["addPrefixSpace"].boolean(true));
    }
    if (type == "BertProcessing") {
        auto [sep, cls] = sepAndCls(config);
        return std::make_unique<BertProcessing>(std::move(sep), std::move(cls));
    }
    if (type == "Sequence") {
        const hub::Config::Array* sections = config["processors"].array();
        if (sections == nullptr) throw ConfigurationError("Missing `processors` configuration");
        std::vector<std::unique_ptr<PostProcessor>> processors;
        for (const hub::Config& section : *sections) {
            const std::optional<std::string> memberType = section["type"].string();
            // Members without a string "type" are skipped, and the rest go back through make, so
            // an unknown member type throws and sequences may nest.
            if (memberType) processors.push_back(make(*memberType, section));
        }
        return std::make_unique<SequenceProcessing>(std::move(processors));
    }
    throw ConfigurationError("Unsupported PostProcessor type: " + type);
}

void append(Tokens& out, const Tokens& tokens) { out.insert(out.end(), tokens.begin(), tokens.end()); }

// The narrower white-space test trimming uses when no prefix space is added.
bool isZsOrTab(char32_t c) { return c == U'\t' || unicode::isSpaceSeparator(c); }

}  // namespace

std::unique_ptr<PostProcessor> PostProcessorFactory::fromConfig(const hub::Config& config) {
    const std::optional<std::string> type = config["type"].string();
    if (!type) return nullptr;
    return make(*type, config);
}

Tokens TemplateProcessing::postProcess(Tokens tokens, const std::optional<Tokens>& tokensPair,
                                       bool addSpecialTokens) const {
    // The pair template is used exactly when a second sequence is given.
    const hub::Config::Array& items = tokensPair ? pair_ : single_;
    Tokens out;
    for (const hub::Config& item : items) {
        // A special item adds its "id" string, and only when special tokens are asked for; a
        // "Sequence" item with id A or B adds that whole sequence. With single [<s>, A, </s>] and
        // tokens [x, y], the output is [<s>, x, y, </s>].
        if (const std::optional<std::string> special = item["SpecialToken"]["id"].string()) {
            if (addSpecialTokens) out.push_back(*special);
            continue;
        }
        const std::optional<std::string> sequence = item["Sequence"]["id"].string();
        if (sequence == "A") {
            append(out, tokens);
        } else if (sequence == "B" && tokensPair) {
            append(out, *tokensPair);
        }
    }
    return out;
}

// Only the single template counts: specials before the first A go to `before` and the rest to
// `after`, so [<s>, A, </s>] gives before [<s>] and after [</s>]. Anything other than exactly one
// A means no fixed wrap, and without special tokens the result is an empty wrap.
std::optional<Wrapping> TemplateProcessing::wrapping(bool addSpecialTokens) const {
    Wrapping wrapping;
    int sequences = 0;
    for (const hub::Config& item : single_) {
        if (const std::optional<std::string> special = item["SpecialToken"]["id"].string()) {
            if (addSpecialTokens) (sequences == 0 ? wrapping.before : wrapping.after).push_back(*special);
            continue;
        }
        if (item["Sequence"]["id"].string() == "A") ++sequences;
    }
    if (sequences != 1) return std::nullopt;
    return wrapping;
}

std::string RobertaProcessing::trimmed(const std::string& token) const {
    // Scalar boundaries suffice here: every white-space character is one
    // scalar.
    std::vector<std::pair<std::size_t, char32_t>> scalars;
    // Records each scalar's byte offset with its value so that the kept range can be cut by
    // offset.
    for (std::size_t i = 0; i < token.size();) {
        std::size_t length = 0;
        scalars.emplace_back(i, unicode::decodeScalar(token, i, length));
        i += length;
    }
    const auto isSpace = [&](std::size_t k) {
        // With a prefix space any Unicode white space counts, and without one only tabs and space
        // separators do.
        return addPrefixSpace_ ? unicode::isWhiteSpace(scalars[k].second) : isZsOrTab(scalars[k].second);
    };
    std::size_t leading = 0;
    while (leading < scalars.size() && isSpace(leading)) ++leading;
    // All-white text keeps its first character when a prefix space is added and becomes empty
    // otherwise; an empty token stays empty.
    if (leading == scalars.size()) {
        // Only white space: one character stays with the prefix space.
        if (!addPrefixSpace_ || scalars.empty()) return {};
        const std::size_t end = scalars.size() > 1 ? scalars[1].first : token.size();
        return token.substr(0, end);
    }
    std::size_t trailing = scalars.size();
    while (trailing > leading && isSpace(trailing - 1)) --trailing;
    const auto offset = [&](std::size_t k) { return k < scalars.size() ? scalars[k].first : token.size(); };
    // Without a prefix space both runs are removed entirely, so "  ab  " gives "ab".
    if (!addPrefixSpace_) return token.substr(offset(leading), offset(trailing) - offset(leading));
    // Runs shrink to one character: the last of the leading run, the first
    // of the trailing run.
    const std::size_t begin = leading > 0 ? offset(leading - 1) : 0;
    // With a prefix space, "  ab  " has leading 2 and trailing 4, so begin is offset 1 and end is
    // offset 5, giving " ab ". Since `trailing` is below the scalar count here, `trailing + 1` is
    // at most that count, and `offset` maps that count to the token's end.
    const std::size_t end = trailing < scalars.size() ? offset(trailing + 1) : token.size();
    return token.substr(begin, end - begin);
}

// Special tokens are added whatever `addSpecialTokens` says. The output is cls, A, sep, followed
// by sep, B, sep when the pair is non-empty; an empty pair gives the single form.
Tokens RobertaProcessing::postProcess(Tokens tokens, const std::optional<Tokens>& tokensPair, bool) const {
    Tokens pair = tokensPair.value_or(Tokens{});
    if (trimOffset_) {
        for (std::string& token : tokens) token = trimmed(token);
        for (std::string& token : pair) token = trimmed(token);
    }
    Tokens out{cls_.text};
    append(out, tokens);
    out.push_back(sep_.text);
    if (!pair.empty()) {
        out.push_back(sep_.text);
        append(out, pair);
        out.push_back(sep_.text);
    }
    return out;
}

std::optional<Wrapping> RobertaProcessing::wrapping(bool) const {
    // Trimming changes the tokens themselves, so no fixed wrap describes the result. Otherwise cls
    // and sep wrap the sequence regardless of `addSpecialTokens`.
    if (trimOffset_) return std::nullopt;
    return Wrapping{{cls_.text}, {sep_.text}};
}

std::optional<Wrapping> BertProcessing::wrapping(bool addSpecialTokens) const {
    // Without special tokens the wrap is empty, which matches postProcess only joining the
    // sequences in that case.
    if (!addSpecialTokens) return Wrapping{};
    return Wrapping{{cls_.text}, {sep_.text}};
}

Tokens BertProcessing::postProcess(Tokens tokens, const std::optional<Tokens>& tokensPair,
                                   bool addSpecialTokens) const {
    if (!addSpecialTokens) {
        if (tokensPair) append(tokens, *tokensPair);
        return tokens;
    }
    Tokens out{cls_.text};
    append(out, tokens);
    out.push_back(sep_.text);
    // A given but empty pair adds no second sep, so [x] with [] gives cls, x, sep.
    if (tokensPair && !tokensPair->empty()) {
        append(out, *tokensPair);
        out.push_back(sep_.text);
    }
    return out;
}

Tokens SequenceProcessing::postProcess(Tokens tokens, const std::optional<Tokens>& tokensPair,
                                       bool addSpecialTokens) const {
    if (processors_.empty()) return tokens;
    bool first = true;
    for (const auto& processor : processors_) {
        // Only the first member sees the pair, and later members get one sequence that already
        // holds the previous output.
        tokens = processor->postProcess(std::move(tokens), first ? tokensPair : std::nullopt, addSpecialTokens);
        first = false;
    }
    return tokens;
}

std::optional<Wrapping> SequenceProcessing::wrapping(bool addSpecialTokens) const {
    Wrapping all;
    for (const auto& processor : processors_) {
        std::optional<Wrapping> inner = processor->wrapping(addSpecialTokens);
        if (!inner) return std::nullopt;
        // A later member wraps outside the earlier ones: its before tokens go in front of those
        // collected so far, and its after tokens go behind them. Members wrapping [a]/[b] and then
        // [c]/[d] give before [c, a] and after [b, d]. Any member without a fixed wrap leaves the
        // whole sequence with none.
        inner->before.insert(inner->before.end(), all.before.begin(), all.before.end());
        all.before = std::move(inner->before);
        all.after.insert(all.after.end(), inner->after.begin(), inner->after.end());
    }
    return all;
}

}  // namespace tokenizers
