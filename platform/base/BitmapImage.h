#pragma once

// A plain in-memory bitmap: 8 bits per component, 32 bits per pixel, RGB with
// premultiplied alpha first, stored in 32-bit little-endian words (so the
// bytes of a pixel read B, G, R, A). It is the one image layout the engine
// produces; a toolkit that draws it wraps the bytes without converting them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

struct BitmapImage {
    static constexpr int bitsPerComponent = 8;
    static constexpr int bitsPerPixel = 32;

    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;  // width x 4
    std::vector<std::uint8_t> pixels;

    // An image of the given size over a copy of `bytes`, which serve as the
    // pixels unchanged. Nothing when the size is not positive, or when the
    // bytes are fewer than width x height x 4 (an image never reads past its
    // source); bytes beyond the image are ignored.
    static std::optional<BitmapImage> wrapping(std::span<const std::uint8_t> bytes, int width, int height) {
        if (width <= 0 || height <= 0) return std::nullopt;
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        const std::size_t needed = rowBytes * static_cast<std::size_t>(height);
        if (bytes.size() < needed) return std::nullopt;
        return BitmapImage{width, height, rowBytes, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + needed)};
    }
};

}  // namespace platform
