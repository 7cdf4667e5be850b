#pragma once

// Llama tokenizers. Outside legacy mode ("legacy": false) the data's
// normalizer is dropped, a Metaspace pre-tokenizer ("▁", prefix on the first
// section, each section one piece so runs of blanks stay whole) takes the
// pre-tokenizer's place and every text is marked with a
// leading "▁"; in both modes the post-processor follows "add_bos_token" and
// "add_eos_token" unless the data already has a template post-processor.

#include <optional>

#include "Hub/Config.h"
#include "Tokenizers/PreTrainedTokenizer.h"

namespace tokenizers {

class LlamaPreTrainedTokenizer : public PreTrainedTokenizer {
public:
    // Also throws TokenizerError::mismatchedConfig when a bos or eos token is
    // to be added but not given.
    LlamaPreTrainedTokenizer(const hub::Config& tokenizerConfig, const hub::Config& tokenizerData, bool strict);

    std::vector<std::string> tokenize(std::string_view text) const override;
    bool isLegacy() const noexcept { return isLegacy_; }

private:
    bool isLegacy_;
};

// The post-processor section a Llama tokenizer uses: none when `processorConfig`
// builds a TemplateProcessing, else a template from "add_bos_token" and
// "add_eos_token". Throws TokenizerError::mismatchedConfig.
std::optional<hub::Config> maybeUpdatePostProcessor(const hub::Config& tokenizerConfig,
                                                    const hub::Config& processorConfig);

}  // namespace tokenizers
