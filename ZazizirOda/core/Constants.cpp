/*
 * Holds the engine's fixed tables and the shared views built from them: the language map and code
 * set, the built-in device and model support table wrapped in a ModelSupportConfig, and the
 * process-wide remote endpoint. Each table lives in a function-local static, so C++ initializes it
 * once, safely, on the first call from any thread, and every later call returns the same object.
 * The known-model list is read out of the fallback config, so it comes from builtInRows. The only
 * mutable state is the assigned endpoint, and a mutex guards it.
 */
#include "ZazizirOda/core/Constants.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "ZazizirOda/core/ModelSupportConfig.h"

namespace zaziziroda::Constants {

namespace {

// In the order the language table is written: 100 names with distinct codes,
// then 12 aliases.
constexpr std::pair<const char*, const char*> languageTable[] = {
    {"english", "en"}, {"chinese", "zh"}, {"german", "de"}, {"spanish", "es"},
    {"russian", "ru"}, {"korean", "ko"}, {"french", "fr"}, {"japanese", "ja"},
    {"portuguese", "pt"}, {"turkish", "tr"}, {"polish", "pl"}, {"catalan", "ca"},
    {"dutch", "nl"}, {"arabic", "ar"}, {"swedish", "sv"}, {"italian", "it"},
    {"indonesian", "id"}, {"hindi", "hi"}, {"finnish", "fi"}, {"vietnamese", "vi"},
    {"hebrew", "he"}, {"ukrainian", "uk"}, {"greek", "el"}, {"malay", "ms"},
    {"czech", "cs"}, {"romanian", "ro"}, {"danish", "da"}, {"hungarian", "hu"},
    {"tamil", "ta"}, {"norwegian", "no"}, {"thai", "th"}, {"urdu", "ur"},
    {"croatian", "hr"}, {"bulgarian", "bg"}, {"lithuanian", "lt"}, {"latin", "la"},
    {"maori", "mi"}, {"malayalam", "ml"}, {"welsh", "cy"}, {"slovak", "sk"},
    {"telugu", "te"}, {"persian", "fa"}, {"latvian", "lv"}, {"bengali", "bn"},
    {"serbian", "sr"}, {"azerbaijani", "az"}, {"slovenian", "sl"}, {"kannada", "kn"},
    {"estonian", "et"}, {"macedonian", "mk"}, {"breton", "br"}, {"basque", "eu"},
    {"icelandic", "is"}, {"armenian", "hy"}, {"nepali", "ne"}, {"mongolian", "mn"},
    {"bosnian", "bs"}, {"kazakh", "kk"}, {"albanian", "sq"}, {"swahili", "sw"},
    {"galician", "gl"}, {"marathi", "mr"}, {"punjabi", "pa"}, {"sinhala", "si"},
    {"khmer", "km"}, {"shona", "sn"}, {"yoruba", "yo"}, {"somali", "so"},
    {"afrikaans", "af"}, {"occitan", "oc"}, {"georgian", "ka"}, {"belarusian", "be"},
    {"tajik", "tg"}, {"sindhi", "sd"}, {"gujarati", "gu"}, {"amharic", "am"},
    {"yiddish", "yi"}, {"lao", "lo"}, {"uzbek", "uz"}, {"faroese", "fo"},
    {"haitian creole", "ht"}, {"pashto", "ps"}, {"turkmen", "tk"}, {"nynorsk", "nn"},
    {"maltese", "mt"}, {"sanskrit", "sa"}, {"luxembourgish", "lb"}, {"myanmar", "my"},
    {"tibetan", "bo"}, {"tagalog", "tl"}, {"malagasy", "mg"}, {"assamese", "as"},
    {"tatar", "tt"}, {"hawaiian", "haw"}, {"lingala", "ln"}, {"hausa", "ha"},
    {"bashkir", "ba"}, {"javanese", "jw"}, {"sundanese", "su"}, {"cantonese", "yue"},
    {"burmese", "my"}, {"valencian", "ca"}, {"flemish", "nl"}, {"haitian", "ht"},
    {"letzeburgesch", "lb"}, {"pushto", "ps"}, {"panjabi", "pa"}, {"moldavian", "ro"},
    {"moldovan", "ro"}, {"sinhalese", "si"}, {"castilian", "es"}, {"mandarin", "zh"},
};

// The model ids, numbered from 1 in the rows below.
constexpr const char* modelIds[] = {
    "openai_whisper-base",
    "openai_whisper-base.en",
    "openai_whisper-tiny",
    "openai_whisper-tiny.en",
    "openai_whisper-small",
    "openai_whisper-small.en",
    "openai_whisper-large-v2_949MB",
    "openai_whisper-large-v2_turbo_955MB",
    "openai_whisper-large-v3_947MB",
    "openai_whisper-large-v3_turbo_954MB",
    "distil-whisper_distil-large-v3_594MB",
    "distil-whisper_distil-large-v3_turbo_600MB",
    "openai_whisper-large-v3-v20240930_626MB",
    "openai_whisper-large-v3-v20240930_turbo_632MB",
    "openai_whisper-large-v2",
    "openai_whisper-large-v3",
    "distil-whisper_distil-large-v3",
    "openai_whisper-large-v2_turbo",
    "openai_whisper-large-v3_turbo",
    "distil-whisper_distil-large-v3_turbo",
    "openai_whisper-large-v3-v20240930",
    "openai_whisper-large-v3-v20240930_turbo",
};

// One device class as the rows below write it: a label of chip names, the device identifiers that
// select it, its default model id, and its supported models given as positions.
struct BuiltInRow {
    const char* chips;
    std::vector<const char*> identifiers;
    const char* defaultModel;
    std::vector<int> supported;  // 1-based positions in modelIds
};

// Expands each row by replacing every position with its modelIds entry while keeping the row's own
// order. For example, {3, 4, 1} becomes the tiny, tiny.en and base ids. Rows are emitted in the
// order they are written, not grouped by chip.
std::vector<DeviceSupport> builtInRows() {
    const std::vector<BuiltInRow> rows = {
        {"A12, A13, S9, S10",
         {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"},
         "openai_whisper-tiny",
         {1, 2, 3, 4}},
        {"A16, A17 Pro, A18",
         {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"},
         "openai_whisper-base",
         {3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"M1",
         {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4",
          "MacBookAir10,1", "Macmini9,1", "iMac21,1", "iMac21,2", "Mac13", "iPad13,4", "iPad13,5", "iPad13,6",
          "iPad13,7", "iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11", "iPad13,16", "iPad13,17"},
         "openai_whisper-large-v3-v20240930_626MB",
         {3, 4, 1, 2, 5, 6, 15, 7, 16, 9, 17, 11, 13}},
        {"M2, M3, M4",
         {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9",
          "iPad14,10", "iPad14,11", "iPad15", "iPad16"},
         "openai_whisper-large-v3-v20240930",
         {3, 4, 1, 2, 5, 6, 15, 7, 18, 8, 16, 9, 19, 10, 17, 11, 20, 12, 21, 22, 13, 14}},
        {"A14",
         {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"},
         "openai_whisper-base",
         {3, 4, 1, 2, 5, 6}},
        {"A15",
         {"iPhone14", "iPad14,1", "iPad14,2"},
         "openai_whisper-base",
         {3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    std::vector<DeviceSupport> result;
    for (const BuiltInRow& row : rows) {
        std::vector<std::string> supported;
        // The conversion from 1-based to 0-based indexing is not range-checked, so a position must
        // lie between 1 and the 22 entries of modelIds.
        for (int position : row.supported) supported.emplace_back(modelIds[position - 1]);
        // The identifier pointers are copied into owned strings, so the result does not depend on
        // the row vector, which is destroyed on return.
        result.emplace_back(std::string(row.chips),
                            std::vector<std::string>(row.identifiers.begin(), row.identifiers.end()),
                            ModelSupport(row.defaultModel, std::move(supported)));
    }
    return result;
}

}  // namespace

// The three code points that frame special tokens, kept in a set for lookup by char32_t.
const std::set<char32_t>& specialTokenCharacters() {
    static const std::set<char32_t> characters{U'<', U'|', U'>'};
    return characters;
}

const std::map<std::string, std::string>& languages() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> result;
        // Every name in languageTable is distinct, so each emplace inserts. Aliases only add more
        // keys that point to codes already present; for example, "mandarin" and "chinese" both
        // give "zh".
        for (const auto& [name, code] : languageTable) result.emplace(name, code);
        return result;
    }();
    return table;
}

const std::set<std::string>& languageCodes() {
    static const std::set<std::string> codes = [] {
        std::set<std::string> result;
        // Built from languages(), whose own static is initialized first by this call. Codes shared
        // by aliases collapse into one entry; for example, "ro" comes from romanian, moldavian and
        // moldovan.
        for (const auto& [name, code] : languages()) result.insert(code);
        return result;
    }();
    return codes;
}

const ModelSupportConfig& fallbackModelSupportConfig() {
    // Built without the merge: the built-in table is what others merge into.
    static const ModelSupportConfig config(std::string(fallbackRepoName), std::string(fallbackRepoVersion),
                                           builtInRows(), false);
    return config;
}

// Returns a reference into the static fallback config, so it stays valid for the life of the
// program. The first call builds the whole support table.
const std::vector<std::string>& knownModels() {
    return fallbackModelSupportConfig().knownModels;
}

namespace {

// Guards assignedEndpoint only; getenv is read outside this lock.
std::mutex endpointMutex;
// Stays empty until the first setDefaultRemoteEndpoint call. After that the environment variable
// is never consulted again.
std::optional<std::string> assignedEndpoint;

}  // namespace

// The inner scope releases the lock before the environment is read. While nothing has been
// assigned, HF_ENDPOINT is read again on every call, so a change to it takes effect at the next
// download.
std::string defaultRemoteEndpoint() {
    {
        std::lock_guard lock(endpointMutex);
        if (assignedEndpoint) return *assignedEndpoint;
    }
    const char* fromEnvironment = std::getenv("HF_ENDPOINT");
    // An empty HF_ENDPOINT counts as unset and falls through to the placeholder.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return std::string(defaultRemoteEndpointPlaceholder);
}

// The value is stored as given. An assigned empty string is returned as is, unlike an empty
// environment variable, and no call returns the endpoint to the unassigned state.
void setDefaultRemoteEndpoint(std::string endpoint) {
    std::lock_guard lock(endpointMutex);
    assignedEndpoint = std::move(endpoint);
}

}  // namespace zaziziroda::Constants
