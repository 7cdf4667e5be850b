#pragma once

// The clipboard the user pastes from, with every representation it holds.
// Safe to call from several threads at once: a paste runs on the main queue
// while a notification's Copy action writes from the notifier's own thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::desktop {

// One item: its representations in the owner's order, each a type name
// (a MIME type or a selection target) and the bytes offered for it.
struct PasteboardItem {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> representations;
    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;
};

using PasteboardSnapshot = std::vector<PasteboardItem>;

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Every item with every representation that yields data; a type that
    // yields nothing is skipped and an item left without types is dropped.
    // Must not depend on the main queue turning (it may run inside a post).
    virtual PasteboardSnapshot snapshot() = 0;
    // Clears the pasteboard and writes the snapshot back, byte for byte. An
    // empty snapshot leaves the pasteboard empty.
    virtual void restore(const PasteboardSnapshot& snapshot) = 0;
    // Clears the pasteboard and puts plain UTF-8 text on it.
    virtual void setString(std::string_view text) = 0;
    // The same for text that stays only a moment (a paste's, which the
    // restore replaces): it also tells clipboard histories not to record it.
    virtual void setTransientString(std::string_view text) = 0;
    // Grows by at least one whenever the content changes, by us or anyone.
    // A clipboard manager that takes the clipboard over with the same
    // content counts as a change too.
    virtual std::uint64_t changeCount() const = 0;
    // The plain UTF-8 text on the pasteboard, whoever offers it; none when
    // it holds no text. May wait for the owner (never for the main queue).
    virtual std::optional<std::string> plainText() {
        for (const auto& item : snapshot()) {
            for (const auto& [type, bytes] : item.representations) {
                if (type == "UTF8_STRING" || type == "text/plain;charset=utf-8") return std::string(bytes.begin(), bytes.end());
            }
        }
        return std::nullopt;
    }
};

}  // namespace platform::desktop
