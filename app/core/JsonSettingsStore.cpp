#include "app/core/JsonSettingsStore.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/base/Logger.h"
#include "platform/base/RegularFile.h"

namespace app {
namespace {

constexpr const char* kDataKey = "$data";
const platform::Logger kLog("com.harmelund.velmorand", "Settings");

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isDataObject(const nlohmann::ordered_json& v) {
    return v.is_object() && v.size() == 1 && v.contains(kDataKey) && v[kDataKey].is_string();
}

std::string timestampSuffix() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &tm);
    return buffer;
}

// The deepest nesting of arrays and objects in `text`, the top level counted
// as 1; stops counting once past `limit`. Exact for valid JSON, and the
// parser refuses the rest, so a text that parses is as deep as this says.
int nestingDepth(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// One entry per line, each value compact: readable, and never larger than
// the entries themselves plus a few bytes per key (pretty-printing a nested
// value indents each line by its depth, which grows with the square of it).
std::string formatDocument(const nlohmann::ordered_json& document) {
    if (document.empty()) return "{}\n";
    std::string text = "{\n";
    bool first = true;
    for (const auto& [key, value] : document.items()) {
        if (!first) text += ",\n";
        first = false;
        text += "  ";
        text += nlohmann::ordered_json(key).dump();
        text += ": ";
        text += value.dump();
    }
    return text + "\n}\n";
}

}  // namespace

std::string encodeBase64(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        std::uint32_t n = bytes[i] << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++padding;
            } else {
                if (padding) return false;
                v[k] = base64Index(c);
                if (v[k] < 0) return false;
            }
        }
        std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(n));
    }
    return true;
}

JsonSettingsStore::JsonSettingsStore(std::filesystem::path file) : file_(std::move(file)) { load(); }

std::filesystem::path JsonSettingsStore::defaultPath() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = std::filesystem::temp_directory_path();
    }
    return base / "velmorand" / "settings.json";
}

void JsonSettingsStore::load() {
    const auto read = platform::readRegularFile(file_, kMaxFileBytes);
    switch (read.outcome) {
        case platform::FileRead::Outcome::missing: return;  // no settings yet
        case platform::FileRead::Outcome::failed:
            // Not "no settings": replacing it would lose every key it holds.
            persists_ = false;
            kLog.error("Cannot read the settings: " + read.describe(file_) +
                       "; the file is left alone and changes are kept for this session only");
            return;
        case platform::FileRead::Outcome::notRegular:
        case platform::FileRead::Outcome::tooLarge: setAside(read.describe(file_)); return;
        case platform::FileRead::Outcome::read: break;
    }
    if (nestingDepth(read.content, kMaxDepth) > kMaxDepth) {
        setAside(file_.string() + " nests deeper than " + std::to_string(kMaxDepth) + " levels");
        return;
    }
    auto parsed = nlohmann::ordered_json::parse(read.content, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        document_ = std::move(parsed);
        return;
    }
    setAside(file_.string() + " is not a JSON object");
}

void JsonSettingsStore::setAside(const std::string& why) {
    auto aside = file_;
    aside += ".unreadable-" + timestampSuffix();
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    if (error) {
        // Still in place: writing would replace it, so nothing is written.
        persists_ = false;
        kLog.error("Settings: " + why + "; cannot set it aside as " + aside.string() + " (" + error.message() +
                   "); using defaults, changes are kept for this session only");
        return;
    }
    kLog.error("Settings: " + why + "; set aside as " + aside.string() + "; using defaults");
}

void JsonSettingsStore::save() {
    if (!persists_) {
        if (!notedUnsaved_) kLog.error("Settings changes are not saved: " + file_.string() + " was left alone");
        notedUnsaved_ = true;
        return;
    }
    std::string text = formatDocument(document_);
    if (text.size() > kMaxFileBytes) {
        // The next start would refuse such a file: keep the last one instead.
        kLog.error("Cannot save settings: " + std::to_string(text.size()) + " bytes is more than the " +
                   std::to_string(kMaxFileBytes) + " a settings file may hold");
        return;
    }
    try {
        platform::replaceFileAtomically(file_, text);
    } catch (const std::exception& e) {
        kLog.error(std::string("Cannot save settings: ") + e.what());
    }
}

std::optional<platform::desktop::SettingsValue> JsonSettingsStore::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = document_.find(std::string(key));
    if (it == document_.end()) return std::nullopt;
    const auto& v = *it;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<double>(v.get<std::uint64_t>());
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) return v.get<double>();
    if (v.is_string()) return v.get<std::string>();
    if (isDataObject(v)) {
        platform::desktop::SettingsData data;
        if (decodeBase64(v[kDataKey].get<std::string>(), data.bytes)) return data;
    }
    return std::nullopt;
}

std::optional<std::string> JsonSettingsStore::storedText(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = document_.find(std::string(key));
    if (it == document_.end()) return std::nullopt;
    return it->dump();
}

void JsonSettingsStore::setValue(std::string_view key, platform::desktop::SettingsValue value) {
    std::lock_guard lock(mutex_);
    nlohmann::ordered_json json;
    std::visit(
        [&](auto&& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, platform::desktop::SettingsData>) {
                json = nlohmann::ordered_json::object();
                json[kDataKey] = encodeBase64(v.bytes);
            } else {
                json = v;
            }
        },
        value);
    document_[std::string(key)] = std::move(json);
    save();
}

void JsonSettingsStore::removeValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (document_.erase(std::string(key)) > 0) save();
}

}  // namespace app
