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
// fsync, rename). A file that is not a JSON object is set aside under a
// name with a timestamp, with one log line, and the store starts empty.

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/desktop/SettingsStore.h"

namespace app {

class JsonSettingsStore final : public platform::desktop::SettingsStore {
public:
    explicit JsonSettingsStore(std::filesystem::path file);
    // $XDG_CONFIG_HOME/velmorand/settings.json ($HOME/.config when unset).
    static std::filesystem::path defaultPath();

    std::optional<platform::desktop::SettingsValue> value(std::string_view key) const override;
    void setValue(std::string_view key, platform::desktop::SettingsValue value) override;
    void removeValue(std::string_view key) override;

    const std::filesystem::path& path() const { return file_; }

private:
    void load();
    void save();

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::ordered_json document_ = nlohmann::ordered_json::object();
};

// Standard base64 (with padding); decoding answers false on malformed text.
std::string encodeBase64(const std::vector<std::uint8_t>& bytes);
bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace app
