#pragma once

// The settings store of the application: one JSON object in one file,
// $XDG_CONFIG_HOME/velmorand/settings.json by default. Each key maps to a
// Boolean, an integer, a floating-point number or a string as itself; a data
// value is an object {"$data": "<base64>"} so it never reads back as a
// string. Entries of any other shape are kept and written back untouched.
//
// Reads and changes take the store's lock, so any thread may use it. The
// values live in memory: a change is seen by readers at once and costs its
// caller no disk work and no encoding.
//
// The file is written on the store's own thread, kWriteDelay after the first
// change of a burst, with the latest state of every entry: one write for a
// burst of changes. Each write replaces the file atomically (a temporary file
// beside it, created exclusively, fsync, rename), one entry per line; when
// the file is a symbolic link, its target is replaced in its own folder and
// the link stays. flush() and the destructor wait for the writes still due,
// so nothing set before a normal quit is lost; a crash loses at most the
// changes of the last kWriteDelay and the write under way.
//
// What the store takes from disk is bounded: a regular file (a link to one
// is followed) of at most kMaxFileBytes, nested at most kMaxDepth deep. A
// file that is not a JSON object, or is beyond those bounds, or is a FIFO, a
// device or a folder, is set aside under a name with a timestamp, with one
// log line, and the store starts empty. Only a missing file means "no
// settings yet": a file that exists and cannot be read (permissions) is left
// alone, logged, and the store keeps its changes in memory for the session.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

    // How long the writer gathers changes after the first one of a burst.
    static constexpr std::chrono::milliseconds kWriteDelay{200};

    explicit JsonSettingsStore(std::filesystem::path file);
    // Writes what is still due and waits for it.
    ~JsonSettingsStore() override;
    JsonSettingsStore(const JsonSettingsStore&) = delete;
    JsonSettingsStore& operator=(const JsonSettingsStore&) = delete;
    // $XDG_CONFIG_HOME/velmorand/settings.json ($HOME/.config when unset).
    static std::filesystem::path defaultPath();

    std::optional<platform::desktop::SettingsValue> value(std::string_view key) const override;
    void setValue(std::string_view key, platform::desktop::SettingsValue value) override;
    void removeValue(std::string_view key) override;
    void setData(std::string_view key, std::function<platform::desktop::SettingsData()> make) override;
    std::optional<std::string> storedText(std::string_view key) const override;
    // Writes what is due now, without the delay, and waits for it.
    void flush() override;

    // False when the file could not be read or set aside and is left alone:
    // changes are then kept in memory only.
    bool persists() const {
        std::lock_guard lock(mutex_);
        return persists_;
    }

    const std::filesystem::path& path() const { return file_; }

private:
    using Maker = std::function<platform::desktop::SettingsData()>;
    // One entry of the file, in the file's order. Values are immutable and
    // shared, so the writer's snapshot of the whole store copies pointers.
    struct Entry {
        std::string key;
        std::shared_ptr<const nlohmann::ordered_json> json;  // or:
        std::shared_ptr<const Maker> make;                   // a data value made when needed
    };

    void load();
    void setAside(const std::string& why);
    std::vector<Entry>::iterator find(std::string_view key);
    std::vector<Entry>::const_iterator find(std::string_view key) const;
    void put(std::string_view key, Entry entry);  // under the lock
    void changed();                               // under the lock
    void writeLoop();
    void write(const std::vector<Entry>& snapshot) const;
    static std::string madeDataText(const Maker& make);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool persists_ = true;
    bool notedUnsaved_ = false;

    // The writer, started at the first change to persist. Changes are
    // counted: the writer takes the state after `taken_` of them, and
    // `written_` have reached the file (or failed to).
    std::thread writer_;
    std::condition_variable wake_;  // the writer: a change, a flush or the end
    std::condition_variable wroteCondition_;  // flush(): a write ended
    std::uint64_t changes_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t flushWanted_ = 0;  // write at once up to here
    std::chrono::steady_clock::time_point pendingSince_;
    bool stopping_ = false;
};

// Standard base64 (with padding); decoding answers false on malformed text.
std::string encodeBase64(const std::vector<std::uint8_t>& bytes);
bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace app
