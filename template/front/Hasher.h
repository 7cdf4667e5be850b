#pragma once

// A small streaming hasher: values feed their parts in a fixed order and the
// result is finalised into one machine word. Equal inputs in equal order give
// equal results; the function is not seeded and not cryptographic.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace jinja {

class Hasher {
public:
    Hasher() = default;
    explicit Hasher(std::uint64_t seed) : state_(seed ^ 0x243f6a8885a308d3ull) {}

    void combine(std::uint64_t word) noexcept {
        state_ = std::rotl((state_ ^ word) * 0x9e3779b97f4a7c15ull, 29) + 0x94d049bb133111ebull;
    }
    void combineByte(std::uint8_t byte) noexcept { combine(0x100u | byte); }

    // Feeds the bytes and their length, eight bytes at a time.
    void combineBytes(std::string_view bytes) noexcept {
        const char* p = bytes.data();
        std::size_t n = bytes.size();
        while (n >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            combine(word);
            p += 8;
            n -= 8;
        }
        std::uint64_t tail = 0;
        if (n > 0) std::memcpy(&tail, p, n);
        combine(tail ^ (static_cast<std::uint64_t>(bytes.size()) << 56));
    }

    std::uint64_t finalize() const noexcept {
        std::uint64_t x = state_;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return x;
    }

private:
    std::uint64_t state_ = 0x6a09e667f3bcc908ull;
};

}  // namespace jinja
