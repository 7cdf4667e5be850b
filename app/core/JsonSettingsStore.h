#pragma once

// The settings store of the application: one JSON object in one file,
// $XDG_CONFIG_HOME/velmorand/settings.json by default. Each key maps to a
// Boolean, an integer, a floating-point number or a string as itself; a data
// value is an object {"$data": "<base64>"} so it never reads back as a
// string. Entries of any other shape are kept and written back untouched.
//
// Reads and changes take the store's lock, so any thread may use it.
//
// Every change rewrites the file atomically (a temporary file beside it,
// created exclusively, fsync, rename), one entry per line.
//
// What the store takes from disk is bounded: a regular file (a link to one
// is followed) of at most kMaxFileBytes, nested at most kMaxDepth deep. A
// file that is not a JSON object, or is beyond those bounds, or is a FIFO, a
// device or a folder, is set aside under a name with a timestamp, with one
// log line, and the store starts empty. Only a missing file means "no
// settings yet": a file that exists and cannot be read (permissions) is left
// alone, logged, and the store keeps its changes in memory for the session.

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/desktop/SettingsStore.h"

namespace app {

class JsonSettingsStore final : public platform::desktop::SettingsStore {
public:
    // A settings file holds six settings, a shortcut and at most 30 days of
    // history (some megabytes for a heavy user); our own entries nest two
    // levels deep.
    static constexpr std::size_t kMaxFileBytes = 32 * 1024 * 1024;
    static constexpr int kMaxDepth = 64;

    explicit JsonSettingsStore(std::filesystem::path file);
    // $XDG_CONFIG_HOME/velmorand/settings.json ($HOME/.config when unset).
    static std::filesystem::path defaultPath();

    std::optional<platform::desktop::SettingsValue> value(std::string_view key) const override;
    void setValue(std::string_view key, platform::desktop::SettingsValue value) override;
    void removeValue(std::string_view key) override;
    std::optional<std::string> storedText(std::string_view key) const override;

    // False when the file could not be read or set aside and is left alone:
    // changes are then kept in memory only.
    bool persists() const {
        std::lock_guard lock(mutex_);
        return persists_;
    }

    const std::filesystem::path& path() const { return file_; }

private:
    void load();
    void setAside(const std::string& why);
    void save();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::ordered_json document_ = nlohmann::ordered_json::object();
    bool persists_ = true;
    bool notedUnsaved_ = false;
};

// Standard base64 (with padding); decoding answers false on malformed text.
std::string encodeBase64(const std::vector<std::uint8_t>& bytes);
bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace app
