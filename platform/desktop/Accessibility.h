#pragma once

// The accessibility tree of other applications: the focused element, its
// text value, its selection and the on-screen bounds of a text range.
// Nothing here fails loudly: every error or missing value is an absent
// value, false or an empty list. Each call answers within a short time-out
// and never needs the main queue to turn, so a target that waits for our
// clipboard cannot deadlock it.
//
// Safe to call from any thread, and so are the members of the elements it
// hands out.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/Geometry.h"
#include "platform/desktop/WindowSystem.h"

namespace platform::desktop {

// A range of characters in an element's text.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

class AccessibleElement;
using AccessibleElementRef = std::shared_ptr<AccessibleElement>;

class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;
    // Whether the element offers a selected text range (an editable or
    // selectable text).
    virtual bool hasSelectedTextRange() = 0;
    // Whether it offers only a rich-text (marker) selection, as web content does.
    virtual bool hasSelectedTextMarkerRange() = 0;
    virtual std::optional<TextRange> selectedTextRange() = 0;
    // Global top-left bounds of the range; none on failure.
    virtual std::optional<Rect> boundsForRange(TextRange range) = 0;
    virtual std::vector<AccessibleElementRef> children() = 0;
    // The element's text; none when it has none, it is not text, or it must
    // not be read (a password field).
    virtual std::optional<std::string> value() = 0;
};

class Accessibility {
public:
    virtual ~Accessibility() = default;
    // Whether we may read other applications and send them keys.
    virtual bool isTrusted() = 0;
    // The same check, asking the system to prompt the user when not trusted.
    virtual bool isTrustedWithPrompt() = 0;
    // The focused element of the whole desktop, if any.
    virtual AccessibleElementRef focusedElement() = 0;
    // The focused element within one application, if any.
    virtual AccessibleElementRef focusedElement(ProcessId pid) = 0;
};

}  // namespace platform::desktop
