#pragma once

// Finds or downloads the tokenizer of a model variant. The variant names its
// public tokenizer repository ("openai/whisper-base", ...); a folder that
// holds "tokenizer.json" is used as it is, else the repository's files are
// downloaded into the hub cache below the tokenizer folder, where the next
// search finds them:
//
//   auto tokenizer = loadTokenizer(ModelVariant::base, downloadBase, {modelFolder});
//
// The hub is `endpoint` when given, else "HF_ENDPOINT" or the hub client's
// default. Safe from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZazizirOda/core/ModelVariant.h"
#include "ZazizirOda/core/WhisperTokenizer.h"

namespace zaziziroda {

// Searches, in order, the hub cache location of the variant's repository
// (below `tokenizerFolder`, or the hub client's default base), then
// `tokenizerFolder`, then `additionalSearchPaths`; the first folder with a
// "tokenizer.json" whose configuration loads and builds wins. A local folder
// that fails is not an error: the hub is asked instead. Errors of the hub
// download and of the tokenizer library pass through unchanged.
std::shared_ptr<WhisperTokenizer> loadTokenizer(ModelVariant variant,
                                                const std::optional<std::filesystem::path>& tokenizerFolder,
                                                const std::vector<std::filesystem::path>& additionalSearchPaths = {},
                                                bool useBackgroundSession = false,
                                                const std::optional<std::string>& endpoint = std::nullopt);

}  // namespace zaziziroda
