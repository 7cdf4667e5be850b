// Where the caret, the target window and the screens are, and where the
// indicator goes. Every coordinate is global top-left, so nothing is flipped.

#include <algorithm>

#include "app/core/AppModelImpl.h"

namespace app {
namespace {

constexpr int kSearchDepthLimit = 7;  // levels 0 to 6 are examined
constexpr double kIndicatorGap = 8;

}  // namespace

std::optional<platform::desktop::Rect> AppModel::Impl::getCaretRect() { return caretRect(s.accessibility); }

// Touches nothing but the accessibility service, so the desktop queue may run it.
std::optional<platform::desktop::Rect> AppModel::Impl::caretRect(platform::desktop::Accessibility& accessibility) {
    auto focused = accessibility.focusedElement();
    if (!focused) return std::nullopt;
    auto element = focused->hasSelectedTextRange() ? focused : findEditableDescendant(focused, 0);
    if (!element) return std::nullopt;
    auto range = element->selectedTextRange();
    if (!range) return std::nullopt;
    std::int64_t caret = range->location + range->length;
    if (auto bounds = element->boundsForRange({caret, 0}); bounds && bounds->height > 0) return bounds;
    // An empty range often reports no height: take the character before it.
    if (caret >= 1) {
        if (auto bounds = element->boundsForRange({caret - 1, 1}); bounds && !bounds->isEmpty()) return bounds;
    }
    return std::nullopt;
}

platform::desktop::AccessibleElementRef AppModel::Impl::findEditableDescendant(
    const platform::desktop::AccessibleElementRef& element, int depth) {
    if (depth >= kSearchDepthLimit || !element) return nullptr;
    if (element->hasSelectedTextRange() || element->hasSelectedTextMarkerRange()) return element;
    for (const auto& child : element->children())
        if (auto found = findEditableDescendant(child, depth + 1)) return found;
    return nullptr;
}

std::optional<platform::desktop::Rect> AppModel::Impl::getAppWindowFrame(ProcessId pid) {
    return s.windowSystem.windowFrame(pid);
}

std::optional<platform::desktop::Screen> AppModel::Impl::screenContaining(Point point) {
    for (const auto& screen : s.windowSystem.screens())
        if (screen.frame.contains(point)) return screen;
    return s.windowSystem.mainScreen();
}

std::optional<platform::desktop::Screen> AppModel::Impl::screenForApp(ProcessId pid) {
    auto frame = s.windowSystem.windowFrame(pid);
    if (!frame) return std::nullopt;
    for (const auto& screen : s.windowSystem.screens())
        if (screen.frame.contains(frame->mid())) return screen;
    return std::nullopt;
}

void AppModel::Impl::positionIndicatorAtCursor() {
    if (!panel) return;
    // The caret lookup asks the focused application over the accessibility
    // bus, which can take seconds: the desktop queue does it, and the answer
    // places the indicator unless it was hidden or placed anew meanwhile.
    const std::uint64_t placement = ++indicatorPlacement;
    s.desktopQueue->async([accessibility = &s.accessibility, postBack = poster(), placement] {
        auto caret = caretRect(*accessibility);
        postBack([caret, placement](Impl& self) {
            if (self.indicatorPlacement == placement) self.placeIndicator(caret);
        });
    });
}

void AppModel::Impl::placeIndicator(const std::optional<Rect>& caret) {
    if (!panel) return;
    Point origin;
    if (caret && (caret->width > 0 || caret->height > 0)) {
        // Top edges aligned, the indicator just right of the caret.
        origin = {caret->maxX() + kIndicatorGap, caret->minY()};
    } else {
        std::optional<platform::desktop::Screen> screen;
        if (targetAppPID) screen = screenForApp(*targetAppPID);
        Point mouse = s.windowSystem.mouseLocation();
        if (!screen) screen = screenContaining(mouse);
        if (!screen) {
            origin = mouse;
        } else {
            auto f = screen->frame;
            auto size = panel->size();
            origin = {std::max(f.minX(), std::min(f.maxX() - size.width, mouse.x)),
                      std::max(f.minY(), std::min(f.maxY() - size.height, mouse.y))};
        }
    }
    panel->setOrigin(origin);
    panel->orderFront();
}

}  // namespace app
