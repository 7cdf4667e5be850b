#pragma once

// The user's settings: a persistent map from key to a typed value. Types are
// kept exactly: a Boolean reads back as a Boolean, a data value as data (never
// as a string), so "the stored object when it is a Boolean" can be asked.
//
// Safe to call from any thread. Each call stands alone: reading a key and
// then writing it is not atomic against another thread's write.
//
// A store may persist its changes later than it takes them (a file store
// writes on a queue of its own, so a caller on the interface thread never
// waits for the disk); flush() waits for that.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::desktop {

// Raw bytes stored as a data value (JSON text of a history, a shortcut).
struct SettingsData {
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const SettingsData&, const SettingsData&) = default;
};

using SettingsValue = std::variant<bool, std::int64_t, double, std::string, SettingsData>;

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // The stored value, or none when the key is absent.
    virtual std::optional<SettingsValue> value(std::string_view key) const = 0;
    // Stores the value: readers see it at once, persistent storage follows
    // (before returning, or soon after for a store that writes later). A
    // failure to persist is logged, never thrown: the value is still held
    // for the rest of the process.
    virtual void setValue(std::string_view key, SettingsValue value) = 0;
    virtual void removeValue(std::string_view key) = 0;
    // Stores a data value that `make` produces when it is needed: when the
    // store persists it (on its own queue, for a store that writes later) or
    // when it is read. A large value (the history) then costs its caller
    // only what `make` captures. `make` may run on any thread, more than
    // once or never (a newer value replaced it), so it must own an immutable
    // snapshot of what it encodes.
    virtual void setData(std::string_view key, std::function<SettingsData()> make) { setValue(key, make()); }
    // Returns once every change made so far has been persisted, or has
    // failed to be (and was logged). Called at quit.
    virtual void flush() {}
    // Why changes are not reaching persistent storage (the last write was
    // refused or failed, or the store keeps them in memory only), or why
    // they soon will not; in words for the user. None while all is well.
    virtual std::optional<std::string> saveProblem() const { return std::nullopt; }
    // `changed` is called, on any thread, each time saveProblem() changes;
    // empty to stop. Once this returns, an earlier handler is not called.
    virtual void onSaveProblemChanged(std::function<void()> changed) { (void)changed; }
    // The entry as the store keeps it (its JSON text, for a file store),
    // whatever its shape, or none when the key is absent: lets a reader keep
    // a copy of an entry that value() cannot answer before replacing it.
    virtual std::optional<std::string> storedText(std::string_view key) const {
        (void)key;
        return std::nullopt;
    }

    // The platform's Boolean reading of a key: a Boolean as itself, a number
    // as "not zero", a string "true"/"yes"/"1" (any case) as true; absent or
    // anything else false.
    bool boolValue(std::string_view key) const {
        auto v = value(key);
        if (!v) return false;
        if (auto* b = std::get_if<bool>(&*v)) return *b;
        if (auto* i = std::get_if<std::int64_t>(&*v)) return *i != 0;
        if (auto* d = std::get_if<double>(&*v)) return *d != 0;
        if (auto* s = std::get_if<std::string>(&*v)) {
            std::string lower;
            for (char c : *s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            return lower == "true" || lower == "yes" || lower == "1";
        }
        return false;
    }
    std::optional<bool> storedBool(std::string_view key) const {
        auto v = value(key);
        if (v)
            if (auto* b = std::get_if<bool>(&*v)) return *b;
        return std::nullopt;
    }
    std::optional<std::string> storedString(std::string_view key) const {
        auto v = value(key);
        if (v)
            if (auto* s = std::get_if<std::string>(&*v)) return *s;
        return std::nullopt;
    }
    std::optional<SettingsData> storedData(std::string_view key) const {
        auto v = value(key);
        if (v)
            if (auto* d = std::get_if<SettingsData>(&*v)) return *d;
        return std::nullopt;
    }
};

}  // namespace platform::desktop
