#pragma once

// Points, sizes and rectangles in the desktop's one global coordinate space:
// origin at the top-left corner of the primary screen, y growing downwards,
// in logical pixels. Screen frames, window frames, caret bounds and the mouse
// location all use this space, so no value is ever flipped.

namespace platform::desktop {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    Point mid() const { return {x + width / 2, y + height / 2}; }
    // True when the rectangle has no area (a zero or negative width or height).
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    // Minimum edges inclusive, maximum edges exclusive; an empty rectangle
    // contains nothing.
    bool contains(Point p) const {
        return !isEmpty() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace platform::desktop
