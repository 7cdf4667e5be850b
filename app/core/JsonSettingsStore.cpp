#include "app/core/JsonSettingsStore.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "OrderedCollections/OrderedSet.h"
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

// Builds a JSON value from the parser's events in time linear in the text.
// (Parsing into an ordered value directly looks up every key of an object by
// a scan of the keys before it: 200,000 keys took half a minute.) Each open
// object has a hash set of its keys beside it; a repeated key keeps its first
// place and takes the later value, as the direct parse does.
class LinearJsonBuilder {
public:
    using Json = nlohmann::ordered_json;

    Json take() { return std::move(root_); }

    bool null() { return put(Json()); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t& key) {
        key_ = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Open {
        Json* container;
        ordered::OrderedSet<std::string> keys;  // of an object
    };

    // Where `value` now lives. Pointers to open containers stay valid: while
    // one is open, nothing is added to the containers around it.
    Json* place(Json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& top = open_.back();
        if (top.container->is_array()) {
            auto& array = top.container->get_ref<Json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        auto& object = top.container->get_ref<Json::object_t&>();
        const auto added = top.keys.append(key_);
        if (!added.inserted) {
            Json& slot = (object.begin() + static_cast<std::ptrdiff_t>(added.index))->second;
            slot = std::move(value);
            return &slot;
        }
        // The vector's own append: the object's would scan for the key.
        object.emplace_back(std::move(key_), std::move(value));
        return &object.back().second;
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        open_.push_back({place(std::move(container)), {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json root_;
    std::vector<Open> open_;
    std::string key_;
};

// The JSON value of `text`, or none when it is not JSON.
std::optional<nlohmann::ordered_json> parseLinear(std::string_view text) {
    LinearJsonBuilder builder;
    if (!nlohmann::ordered_json::sax_parse(text, &builder)) return std::nullopt;
    return builder.take();
}

std::string megabytes(std::size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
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

JsonSettingsStore::JsonSettingsStore(std::filesystem::path file) : file_(std::move(file)) {
    if (file_.empty()) {
        persists_ = false;
        notedUnsaved_ = true;  // said here, once
        problem_ = "Settings are kept for this session only: there is no home folder to save them in (set HOME)";
        kLog.error("There is no home folder (HOME is not set and the user database names none): settings are kept "
                   "in memory for this session only");
        return;
    }
    load();
}

JsonSettingsStore::~JsonSettingsStore() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();  // it writes what is due first
}

std::filesystem::path JsonSettingsStore::defaultPath(const platform::UserFolders& folders) {
    if (folders.config.empty()) return {};
    return folders.config / "velmorand" / "settings.json";
}

void JsonSettingsStore::load() {
    // Copies that crashed writes left beside the file (each as large as it).
    try {
        platform::removeLeftoverTemporaries(platform::followLinks(file_));
    } catch (const std::exception&) {
        // A link that cannot be followed: the read below says why.
    }
    const auto read = platform::readRegularFile(file_, kMaxFileBytes);
    const auto cannotKeep = [&](const std::string& why) {
        persists_ = false;
        problem_ = "Settings changes are kept for this session only: " + why;
        kLog.error("Cannot read the settings: " + why + "; the file is left alone and changes are kept for this "
                   "session only");
    };
    switch (read.outcome) {
        case platform::FileRead::Outcome::missing: return;  // no settings yet
        case platform::FileRead::Outcome::failed:
            // Not "no settings": replacing it would lose every key it holds.
            cannotKeep(read.describe(file_));
            return;
        case platform::FileRead::Outcome::notRegular:
        case platform::FileRead::Outcome::tooLarge: setAside(read.describe(file_)); return;
        case platform::FileRead::Outcome::read: break;
    }
    if (nestingDepth(read.content, kMaxDepth) > kMaxDepth) {
        setAside(file_.string() + " nests deeper than " + std::to_string(kMaxDepth) + " levels");
        return;
    }
    auto parsed = parseLinear(read.content);
    if (!parsed || !parsed->is_object()) {
        setAside(file_.string() + " is not a JSON object");
        return;
    }
    auto& object = parsed->get_ref<nlohmann::ordered_json::object_t&>();
    entries_.reserveCapacity(object.size());
    for (auto& [key, value] : object) {
        // The keys are unique: the parse kept one place for each.
        entries_.set(key, Value{std::make_shared<const nlohmann::ordered_json>(std::move(value)), {}});
    }
    // Measured as a save measures it, so what loads can be saved back.
    const std::size_t length = formLength(entries_, kMaxFileBytes);
    if (length > kMaxFileBytes) {
        entries_.removeAll();
        setAside(file_.string() + " would take more than the " + megabytes(kMaxFileBytes) +
                 " a settings file may hold");
        return;
    }
    if (length > kFullFileBytes) {
        problem_ = "Settings are nearly full (" + megabytes(length) + "): clear old entries in the history";
    }
}

void JsonSettingsStore::setAside(const std::string& why) {
    auto aside = file_;
    aside += ".unreadable-" + timestampSuffix();
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    if (error) {
        // Still in place: writing would replace it, so nothing is written.
        persists_ = false;
        problem_ = "Settings changes are kept for this session only: " + file_.string() +
                   " cannot be read and cannot be set aside (" + error.message() + ")";
        kLog.error("Settings: " + why + "; cannot set it aside as " + aside.string() + " (" + error.message() +
                   "); using defaults, changes are kept for this session only");
        return;
    }
    kLog.error("Settings: " + why + "; set aside as " + aside.string() + "; using defaults");
}

void JsonSettingsStore::put(std::string_view key, Value value) {
    // A key keeps its place in the file; a new one goes last.
    entries_.set(std::string(key), std::move(value));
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
        Entries snapshot = entries_;
        lock.unlock();
        write(snapshot);
        snapshot.removeAll();  // a replaced value may be the last hold on a large one
        lock.lock();
        written_ = taken_;
        wroteCondition_.notify_all();
    }
}

void JsonSettingsStore::formText(const Entries& entries, const std::function<bool(std::string_view)>& piece) {
    // One entry per line, each value compact: readable, and never larger
    // than the entries themselves plus a few bytes per key (pretty-printing
    // a nested value indents each line by its depth, which grows with the
    // square of it).
    if (entries.isEmpty()) {
        piece("{}\n");
        return;
    }
    if (!piece("{\n")) return;
    bool first = true;
    for (const auto& [key, value] : entries) {
        if (!piece(first ? "  " : ",\n  ")) return;
        first = false;
        if (!piece(nlohmann::ordered_json(key).dump(-1, ' ', false, kInvalidUtf8))) return;
        if (!piece(": ")) return;
        if (!piece(value.make ? madeDataText(*value.make) : value.json->dump(-1, ' ', false, kInvalidUtf8))) return;
    }
    piece("\n}\n");
}

std::size_t JsonSettingsStore::formLength(const Entries& entries, std::size_t limit) {
    std::size_t length = 0;
    formText(entries, [&](std::string_view piece) {
        length += piece.size();
        return length <= limit;
    });
    return length;
}

void JsonSettingsStore::write(const Entries& snapshot) try {
    std::string text;
    formText(snapshot, [&](std::string_view piece) {
        text += piece;
        return true;
    });
    if (text.size() > kMaxFileBytes) {
        // The next start would refuse such a file: keep the last one instead.
        kLog.error("Cannot save settings: " + std::to_string(text.size()) + " bytes is more than the " +
                   std::to_string(kMaxFileBytes) + " a settings file may hold");
        setProblem("Settings changes are not saved: they would take " + megabytes(text.size()) + ", more than the " +
                   megabytes(kMaxFileBytes) + " a settings file may hold; clear old entries in the history");
        return;
    }
    platform::replaceFileAtomically(platform::followLinks(file_), text);
    if (text.size() > kFullFileBytes) {
        setProblem("Settings are nearly full (" + megabytes(text.size()) + "): clear old entries in the history");
    } else {
        setProblem(std::nullopt);
    }
} catch (const std::exception& e) {
    // The file keeps its last state; the values stay in memory.
    kLog.error(std::string("Cannot save settings: ") + e.what());
    setProblem(std::string("Settings changes are not saved: ") + e.what());
}

void JsonSettingsStore::setProblem(std::optional<std::string> problem) {
    {
        std::lock_guard lock(mutex_);
        if (problem_ == problem) return;
        problem_ = std::move(problem);
    }
    std::lock_guard lock(handlerMutex_);
    if (problemChanged_) problemChanged_();
}

std::optional<std::string> JsonSettingsStore::saveProblem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

void JsonSettingsStore::onSaveProblemChanged(std::function<void()> changed) {
    std::lock_guard lock(handlerMutex_);
    problemChanged_ = std::move(changed);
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
    Value entry;
    {
        std::lock_guard lock(mutex_);
        const Value* found = entries_.get(key);
        if (found == nullptr) return std::nullopt;
        entry = *found;
    }
    // Decoded or made outside the lock: the value is immutable.
    if (entry.make) return (*entry.make)();
    return valueOf(*entry.json);
}

std::optional<std::string> JsonSettingsStore::storedText(std::string_view key) const {
    Value entry;
    {
        std::lock_guard lock(mutex_);
        const Value* found = entries_.get(key);
        if (found == nullptr) return std::nullopt;
        entry = *found;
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
    put(key, Value{std::move(json), {}});
}

void JsonSettingsStore::setData(std::string_view key, std::function<platform::desktop::SettingsData()> make) {
    auto shared = std::make_shared<const Maker>(std::move(make));
    std::lock_guard lock(mutex_);
    put(key, Value{{}, std::move(shared)});
}

void JsonSettingsStore::removeValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (!entries_.removeValue(std::string(key))) return;
    changed();
}

}  // namespace app
