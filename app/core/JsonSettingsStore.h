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
// beside it, unnamed while written, fsync, rename), one entry per line; when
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
// So does a store without a file (no home folder to keep one in).
//
// Sizes are measured one way, at load and at save: the bytes of the file as
// the store writes it. A file that loads can therefore always be written
// back with changes that do not grow it; kFileHeadroom more lets the history
// grow for a while past kFullFileBytes, with the user told so, before saves
// are refused. A save that fails (refused, a full disk) keeps the file as it
// was and the changes in memory, and says why through saveProblem().
//
// Loading takes time linear in the file: keys are kept in the file's order,
// each object's keys found through a hash index (a repeated key keeps its
// first place and takes the later value).
//
// Temporary files of earlier writes that a crash left behind (our name
// pattern, our user, a process that no longer runs; see
// platform::removeLeftoverTemporaries) are removed at load.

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

#include "OrderedCollections/OrderedDictionary.h"
#include "platform/base/UserFolders.h"
#include "platform/desktop/SettingsStore.h"

namespace app {

class JsonSettingsStore final : public platform::desktop::SettingsStore {
public:
    // A settings file holds six settings, a shortcut and at most 30 days of
    // history (some megabytes for a heavy user); our own entries nest two
    // levels deep. Past kFullFileBytes each save still goes through but
    // says the settings are nearly full (clearing the history is the way
    // back); kFileHeadroom beyond that is the room a file that reached it
    // has for the entries of the next days. Nothing larger than
    // kMaxFileBytes is read or written.
    static constexpr std::size_t kFullFileBytes = 32 * 1024 * 1024;
    static constexpr std::size_t kFileHeadroom = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxFileBytes = kFullFileBytes + kFileHeadroom;
    static constexpr int kMaxDepth = 64;

    // How long the writer gathers changes after the first one of a burst.
    static constexpr std::chrono::milliseconds kWriteDelay{200};

    // An empty `file`: nothing is read or written, changes are kept for the
    // session only, and saveProblem() says so.
    explicit JsonSettingsStore(std::filesystem::path file);
    // Writes what is still due and waits for it.
    ~JsonSettingsStore() override;
    JsonSettingsStore(const JsonSettingsStore&) = delete;
    JsonSettingsStore& operator=(const JsonSettingsStore&) = delete;
    // <config folder>/velmorand/settings.json: $XDG_CONFIG_HOME, else
    // ~/.config (the home folder from the password database when HOME is
    // unset). Empty when the user has no home folder at all: never a folder
    // that others can write to.
    static std::filesystem::path defaultPath(const platform::UserFolders& folders = platform::userFolders());

    std::optional<platform::desktop::SettingsValue> value(std::string_view key) const override;
    void setValue(std::string_view key, platform::desktop::SettingsValue value) override;
    void removeValue(std::string_view key) override;
    void setData(std::string_view key, std::function<platform::desktop::SettingsData()> make) override;
    std::optional<std::string> storedText(std::string_view key) const override;
    // Writes what is due now, without the delay, and waits for it.
    void flush() override;
    std::optional<std::string> saveProblem() const override;
    void onSaveProblemChanged(std::function<void()> changed) override;

    // False when the file could not be read or set aside and is left alone:
    // changes are then kept in memory only.
    bool persists() const {
        std::lock_guard lock(mutex_);
        return persists_;
    }

    const std::filesystem::path& path() const { return file_; }

private:
    using Maker = std::function<platform::desktop::SettingsData()>;
    // One entry's value. Values are immutable and shared, so the writer's
    // snapshot of the whole store copies pointers.
    struct Value {
        std::shared_ptr<const nlohmann::ordered_json> json;  // or:
        std::shared_ptr<const Maker> make;                   // a data value made when needed
    };
    // The entries in the file's order, found by key in constant time.
    using Entries = ordered::OrderedDictionary<std::string, Value>;

    void load();
    void setAside(const std::string& why);
    void put(std::string_view key, Value value);  // under the lock
    void changed();                               // under the lock
    void writeLoop();
    void write(const Entries& snapshot);
    void setProblem(std::optional<std::string> problem);  // not under the lock
    static std::string madeDataText(const Maker& make);
    // The file's text in the store's form, piece by piece: `piece` answers
    // false to stop early.
    static void formText(const Entries& entries, const std::function<bool(std::string_view)>& piece);
    // The length of that text, counted up to a little past `limit`.
    static std::size_t formLength(const Entries& entries, std::size_t limit);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Entries entries_;
    bool persists_ = true;
    bool notedUnsaved_ = false;
    std::optional<std::string> problem_;  // what saveProblem() answers

    // Taken while the handler is called or replaced, so that once
    // onSaveProblemChanged() returns the old handler is never called.
    std::mutex handlerMutex_;
    std::function<void()> problemChanged_;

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
