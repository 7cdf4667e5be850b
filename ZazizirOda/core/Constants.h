#pragma once

// The engine's fixed values and tables. The plain literals are constants; the
// tables are built once, on first use from any thread, and then shared
// read-only.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zaziziroda {

class ModelSupportConfig;

namespace Constants {

inline constexpr std::int64_t maxTokenContext = 224;
inline constexpr std::int64_t defaultWindowSamples = 480000;  // 30 s at 16 kHz
inline constexpr std::uint32_t defaultAudioReadFrameSize = 1323000;
inline constexpr std::string_view defaultLanguageCode = "en";
// Word timing: marks that join the following word (UTF-8).
inline constexpr std::string_view defaultPrependPunctuations = "\"'\u201C\u00A1\u00BF([{-";
// Word timing: marks that join the preceding word (UTF-8).
inline constexpr std::string_view defaultAppendPunctuations =
    "\"'.\u3002,\uFF0C!\uFF01?\uFF1F:\uFF1A\u201D)]}\u3001";
inline constexpr std::string_view defaultRemoteConfigName = "config.json";
// The model hub's address, the same as the hub client's default.
inline constexpr std::string_view defaultRemoteEndpointPlaceholder = "https://hub.velmorand.org";
// The hub the engine downloads models from, read at every model download: the
// value last assigned, else "HF_ENDPOINT" when set and not empty, else the
// placeholder. An installation names its hub through either. Safe from any
// thread.
std::string defaultRemoteEndpoint();
void setDefaultRemoteEndpoint(std::string endpoint);
// The repository name of the built-in model-support table.
inline constexpr std::string_view fallbackRepoName = "zaziziroda-coreml-fallback";
inline constexpr std::string_view fallbackRepoVersion = "0.4";

// The characters that frame special tokens: "<", "|" and ">".
const std::set<char32_t>& specialTokenCharacters();
// Lower-case English language name to code: 112 names, 100 distinct codes.
const std::map<std::string, std::string>& languages();
// The 100 distinct language codes.
const std::set<std::string>& languageCodes();
// Every model id the built-in table names, in order of first appearance.
const std::vector<std::string>& knownModels();
// The built-in model-support table.
const ModelSupportConfig& fallbackModelSupportConfig();

}  // namespace Constants
}  // namespace zaziziroda
