#include "app/core/JsonSettingsStore.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/base/Logger.h"
#include "platform/base/RegularFile.h"

namespace app {
namespace {

constexpr const char* kDataKey = "$data";
// A string that is not UTF-8 (a key, or a value set as text) is written with
// replacement characters: refusing it would keep every other change from
// the file.
constexpr auto kInvalidUtf8 = nlohmann::ordered_json::error_handler_t::replace;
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

}  // namespace

// A data value made on demand, as the file holds it: {"$data":"<base64>"},
// written directly (base64 needs no escaping) rather than through a JSON
// value that would copy megabytes once more.
std::string JsonSettingsStore::madeDataText(const Maker& make) {
    return std::string("{\"") + kDataKey + "\":\"" + encodeBase64(make().bytes) + "\"}";
}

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

JsonSettingsStore::~JsonSettingsStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();  // it writes what is due first
}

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
        entries_.reserve(parsed.size());
        for (auto& item : parsed.items()) {
            entries_.push_back({item.key(), std::make_shared<const nlohmann::ordered_json>(std::move(item.value())), {}});
        }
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

std::vector<JsonSettingsStore::Entry>::iterator JsonSettingsStore::find(std::string_view key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
}

std::vector<JsonSettingsStore::Entry>::const_iterator JsonSettingsStore::find(std::string_view key) const {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
}

void JsonSettingsStore::put(std::string_view key, Entry entry) {
    // A key keeps its place in the file; a new one goes last.
    if (auto it = find(key); it != entries_.end()) {
        *it = std::move(entry);
    } else {
        entries_.push_back(std::move(entry));
    }
    changed();
}

void JsonSettingsStore::changed() {
    if (!persists_) {
        if (!notedUnsaved_) kLog.error("Settings changes are not saved: " + file_.string() + " was left alone");
        notedUnsaved_ = true;
        return;
    }
    if (changes_++ == taken_) pendingSince_ = std::chrono::steady_clock::now();
    if (!writer_.joinable()) writer_ = std::thread([this] { writeLoop(); });
    wake_.notify_all();
}

void JsonSettingsStore::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = changes_;
    if (written_ >= target) return;
    flushWanted_ = std::max(flushWanted_, target);
    wake_.notify_all();
    wroteCondition_.wait(lock, [&] { return written_ >= target; });
}

void JsonSettingsStore::writeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || changes_ != taken_; });
        if (changes_ == taken_) return;  // stopping, and nothing is due
        // Gather the burst, unless a flush or the end wants it now.
        wake_.wait_until(lock, pendingSince_ + kWriteDelay, [&] { return stopping_ || flushWanted_ > taken_; });
        taken_ = changes_;
        std::vector<Entry> snapshot = entries_;
        lock.unlock();
        write(snapshot);
        snapshot.clear();  // a replaced value may be the last hold on a large one
        lock.lock();
        written_ = taken_;
        wroteCondition_.notify_all();
    }
}

void JsonSettingsStore::write(const std::vector<Entry>& snapshot) const try {
    // One entry per line, each value compact: readable, and never larger
    // than the entries themselves plus a few bytes per key (pretty-printing
    // a nested value indents each line by its depth, which grows with the
    // square of it).
    std::string text = snapshot.empty() ? "{}" : "{\n";
    bool first = true;
    for (const auto& entry : snapshot) {
        text += first ? "  " : ",\n  ";
        first = false;
        text += nlohmann::ordered_json(entry.key).dump(-1, ' ', false, kInvalidUtf8);
        text += ": ";
        text += entry.make ? madeDataText(*entry.make) : entry.json->dump(-1, ' ', false, kInvalidUtf8);
    }
    text += snapshot.empty() ? "\n" : "\n}\n";
    if (text.size() > kMaxFileBytes) {
        // The next start would refuse such a file: keep the last one instead.
        kLog.error("Cannot save settings: " + std::to_string(text.size()) + " bytes is more than the " +
                   std::to_string(kMaxFileBytes) + " a settings file may hold");
        return;
    }
    platform::replaceFileAtomically(platform::followLinks(file_), text);
} catch (const std::exception& e) {
    // The file keeps its last state; the values stay in memory.
    kLog.error(std::string("Cannot save settings: ") + e.what());
}

namespace {

std::optional<platform::desktop::SettingsValue> valueOf(const nlohmann::ordered_json& v) {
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

}  // namespace

std::optional<platform::desktop::SettingsValue> JsonSettingsStore::value(std::string_view key) const {
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        auto it = find(key);
        if (it == entries_.end()) return std::nullopt;
        entry = *it;
    }
    // Decoded or made outside the lock: the value is immutable.
    if (entry.make) return (*entry.make)();
    return valueOf(*entry.json);
}

std::optional<std::string> JsonSettingsStore::storedText(std::string_view key) const {
    Entry entry;
    {
        std::lock_guard lock(mutex_);
        auto it = find(key);
        if (it == entries_.end()) return std::nullopt;
        entry = *it;
    }
    if (entry.make) return madeDataText(*entry.make);
    return entry.json->dump();
}

void JsonSettingsStore::setValue(std::string_view key, platform::desktop::SettingsValue value) {
    auto json = std::make_shared<nlohmann::ordered_json>();
    std::visit(
        [&](auto&& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, platform::desktop::SettingsData>) {
                *json = nlohmann::ordered_json::object();
                (*json)[kDataKey] = encodeBase64(v.bytes);
            } else {
                *json = v;
            }
        },
        value);
    std::lock_guard lock(mutex_);
    put(key, Entry{std::string(key), std::move(json), {}});
}

void JsonSettingsStore::setData(std::string_view key, std::function<platform::desktop::SettingsData()> make) {
    auto shared = std::make_shared<const Maker>(std::move(make));
    std::lock_guard lock(mutex_);
    put(key, Entry{std::string(key), {}, std::move(shared)});
}

void JsonSettingsStore::removeValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = find(key);
    if (it == entries_.end()) return;
    entries_.erase(it);
    changed();
}

}  // namespace app
