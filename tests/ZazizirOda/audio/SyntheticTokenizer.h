#pragma once

// A small byte-level tokenizer for tests: every id stands for a string of
// bytes (special tokens for their bracketed text). Decoding joins the bytes
// and turns every ill-formed UTF-8 stretch into one U+FFFD (the maximal
// subpart rule), as a real byte-level tokenizer does, so a character whose
// bytes are spread over several ids decodes to U+FFFD until all are present.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Tokenizers/Tokenizer.h"

namespace velmorand_test {

class SyntheticTokenizer : public tokenizers::Tokenizer {
public:
    SyntheticTokenizer(std::map<std::int64_t, std::string> vocabulary, std::optional<std::int64_t> unknownTokenId = std::nullopt)
        : idsToBytes_(std::move(vocabulary)), unknownTokenId_(unknownTokenId) {
        for (const auto& [id, bytes] : idsToBytes_) bytesToIds_.emplace(bytes, id);
    }

    // Greedy longest match; bytes the vocabulary lacks are skipped.
    std::vector<std::int64_t> encode(std::string_view text) const override {
        std::vector<std::int64_t> ids;
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t best = 0;
            std::int64_t bestId = 0;
            for (const auto& [bytes, id] : bytesToIds_) {
                if (bytes.size() > best && text.substr(i, bytes.size()) == bytes) {
                    best = bytes.size();
                    bestId = id;
                }
            }
            if (best == 0) {
                ++i;
                continue;
            }
            ids.push_back(bestId);
            i += best;
        }
        return ids;
    }

    std::string decode(const std::vector<std::int64_t>& tokens) const override {
        std::string bytes;
        for (auto id : tokens) {
            const auto found = idsToBytes_.find(id);
            if (found != idsToBytes_.end()) bytes += found->second;
        }
        return repairUtf8(bytes);
    }

    std::optional<std::int64_t> convertTokenToId(std::string_view token) const override {
        const auto found = bytesToIds_.find(std::string(token));
        if (found != bytesToIds_.end()) return found->second;
        return unknownTokenId_;
    }

    std::optional<std::string> convertIdToToken(std::int64_t id) const override {
        const auto found = idsToBytes_.find(id);
        if (found == idsToBytes_.end()) return std::nullopt;
        return found->second;
    }

    static std::string repairUtf8(const std::string& bytes) {
        static const std::string replacement = "\xEF\xBF\xBD";
        std::string out;
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t n = bytes.size();
        std::size_t i = 0;
        while (i < n) {
            const unsigned char lead = b[i];
            std::size_t need = 0;
            unsigned char low = 0x80, high = 0xBF;
            if (lead < 0x80) {
                out += static_cast<char>(lead);
                ++i;
                continue;
            } else if (lead >= 0xC2 && lead <= 0xDF) {
                need = 1;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                need = 2;
                if (lead == 0xE0) low = 0xA0;
                if (lead == 0xED) high = 0x9F;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                need = 3;
                if (lead == 0xF0) low = 0x90;
                if (lead == 0xF4) high = 0x8F;
            } else {
                out += replacement;
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            bool valid = true;
            for (std::size_t k = 0; k < need; ++k, ++j) {
                const unsigned char lo = k == 0 ? low : 0x80;
                const unsigned char hi = k == 0 ? high : 0xBF;
                if (j >= n || b[j] < lo || b[j] > hi) {
                    valid = false;
                    break;
                }
            }
            if (valid) {
                out.append(bytes, i, j - i);
            } else {
                out += replacement;  // one replacement for the maximal ill-formed subpart
            }
            i = j;
        }
        return out;
    }

private:
    std::map<std::int64_t, std::string> idsToBytes_;
    std::map<std::string, std::int64_t> bytesToIds_;
    std::optional<std::int64_t> unknownTokenId_;
};

}  // namespace velmorand_test
