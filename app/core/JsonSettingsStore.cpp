#include "app/core/JsonSettingsStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/base/Logger.h"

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

void writeAll(int fd, const std::string& text, const std::filesystem::path& path) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
}

// Temporary file, fsync, rename, fsync of the folder: a crash leaves either
// the old file or the new one, never a torn one.
void writeAtomically(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    auto temporary = file;
    temporary += ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + temporary.string() + ": " + std::strerror(errno));
    try {
        writeAll(fd, text, temporary);
        if (::fsync(fd) != 0) throw std::runtime_error("cannot sync " + temporary.string());
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error("cannot replace " + file.string() + ": " + std::strerror(error));
    }
    int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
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
    std::ifstream in(file_, std::ios::binary);
    if (!in) return;  // no settings yet
    std::stringstream buffer;
    buffer << in.rdbuf();
    auto parsed = nlohmann::ordered_json::parse(buffer.str(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        document_ = std::move(parsed);
        return;
    }
    auto aside = file_;
    aside += ".unreadable-" + timestampSuffix();
    std::error_code error;
    std::filesystem::rename(file_, aside, error);
    kLog.error("Settings file " + file_.string() + " is not a JSON object; set aside as " + aside.string() +
               (error ? " (failed: " + error.message() + ")" : std::string()) + "; using defaults");
}

void JsonSettingsStore::save() {
    try {
        writeAtomically(file_, document_.dump(2));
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
