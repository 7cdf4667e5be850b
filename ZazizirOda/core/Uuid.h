#pragma once

// A random 128-bit identifier (version 4), used to tell concurrent decoding
// calls apart.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zaziziroda {

class Uuid {
public:
    // A fresh random identifier.
    static Uuid random();

    constexpr Uuid() = default;
    explicit constexpr Uuid(std::array<std::uint8_t, 16> bytes) : bytes_(bytes) {}

    const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }
    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in upper-case hexadecimal.
    std::string uuidString() const;

    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace zaziziroda

template <>
struct std::hash<zaziziroda::Uuid> {
    std::size_t operator()(const zaziziroda::Uuid& id) const noexcept {
        std::size_t hash = 1469598103934665603ull;
        for (std::uint8_t byte : id.bytes()) hash = (hash ^ byte) * 1099511628211ull;
        return hash;
    }
};
