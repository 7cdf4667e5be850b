#pragma once

// Seeded hashing for the ordered collections.
//
// The index tables store neither elements nor hash bits, and their keys may
// come from downloaded files, so the hash must not be predictable from the
// outside: every hash here is keyed by a per-process random secret (drawn
// once from the operating system's entropy source) and by the 64-bit seed the
// caller passes (each index table passes its own). The mixing step is the
// folded 64x64->128 multiply used by the wyhash family; because the secret
// words are random per process rather than public constants, an attacker
// cannot craft blocks that cancel them, and colliding keys found in one
// process do not collide in another.
//
// Two ways to hash a value:
//   - `ordered::Hash<T>{}(value, seed)`: one value, one seed; this is the
//     default hash function parameter of `OrderedSet` and `OrderedDictionary`.
//   - `ordered::Hasher`: a streaming hasher for composite values. A type makes
//     itself hashable by declaring, next to the type (found by ADL),
//         void hashInto(ordered::Hasher& hasher, const T& value);
//     and feeding its parts with `hasher.combine(...)` in a fixed order.
//
// A hash function parameter of the collections is any callable
//     std::uint64_t (const T& value, std::uint64_t seed)
// that gives equal values equal hashes under the collection's equality
// parameter (by default `EqualTo<T>`: operator==, with a faster and
// transparent form for text).

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>

namespace ordered {

namespace detail {

struct HashSecrets {
    // words[4] keys only the second operand of the short-string multiply, so
    // that no caller XORing another secret word into a seed can cancel it.
    std::uint64_t words[5];
};

inline HashSecrets makeHashSecrets() {
    HashSecrets secrets{};
    std::random_device device;  // getrandom(2) / /dev/urandom on Linux
    for (auto& word : secrets.words) {
        std::uint64_t value = 0;
        while (std::popcount(value) < 16 || std::popcount(value) > 48) {
            value = (std::uint64_t(device()) << 32) ^ device();
        }
        word = value | 1;  // odd, and never close to zero or all ones
    }
    return secrets;
}

inline const HashSecrets& hashSecrets() {
    static const HashSecrets secrets = makeHashSecrets();
    return secrets;
}

// Folded multiply: the XOR of the two halves of the 128-bit product.
inline std::uint64_t foldedMultiply(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

inline std::uint64_t read64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline std::uint64_t read32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Hash of a 64-bit word under a seed. The seeds that index tables pass are
// themselves keyed with the process secret, so one multiply suffices here.
inline std::uint64_t hashWord(std::uint64_t value, std::uint64_t seed) {
    return foldedMultiply(value ^ seed, 0x9e3779b97f4a7c15ULL ^ (seed >> 32));
}

// Byte strings longer than 16 bytes: blocks of 16 (three lanes of 16 above
// 48 bytes), finished like the short path. Kept out of line so that the
// short path, which object keys almost always take, inlines into probes.
[[gnu::noinline]] inline std::uint64_t hashLongBytes(const unsigned char* p, std::size_t length,
                                                     std::uint64_t seed) {
    const HashSecrets& s = hashSecrets();
    seed ^= foldedMultiply(seed ^ s.words[0], s.words[1]) ^ length;
    std::size_t remaining = length;
    if (remaining > 48) {
        std::uint64_t seed1 = seed;
        std::uint64_t seed2 = seed;
        do {
            seed = foldedMultiply(read64(p) ^ s.words[1], read64(p + 8) ^ seed);
            seed1 = foldedMultiply(read64(p + 16) ^ s.words[2], read64(p + 24) ^ seed1);
            seed2 = foldedMultiply(read64(p + 32) ^ s.words[3], read64(p + 40) ^ seed2);
            p += 48;
            remaining -= 48;
        } while (remaining > 48);
        seed ^= seed1 ^ seed2;
    }
    while (remaining > 16) {
        seed = foldedMultiply(read64(p) ^ s.words[1], read64(p + 8) ^ seed);
        p += 16;
        remaining -= 16;
    }
    std::uint64_t a = read64(p + remaining - 16) ^ s.words[1];
    std::uint64_t b = read64(p + remaining - 8) ^ seed;
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    a = static_cast<std::uint64_t>(product);
    b = static_cast<std::uint64_t>(product >> 64);
    return foldedMultiply(a ^ s.words[0] ^ length, b ^ s.words[1]);
}

// Hash of a byte string under a seed.
//
// Up to 16 bytes (most keys) the string is read as two words that together
// cover every byte (the length is mixed in, so the pair of words and the
// length determine the string), each keyed with a secret
// word, multiplied to 128 bits and folded once more with secret words: two
// multiplies and no loop. The seed is XORed with a secret word instead of
// being multiplied into it: tables pass seeds that are already keyed, and
// even a known seed leaves the multiplier operand secret, so no input can
// zero it and make the hash ignore the other word.
[[gnu::always_inline]] inline std::uint64_t hashBytes(const void* data, std::size_t length,
                                                      std::uint64_t seed) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (length > 16) [[unlikely]] return hashLongBytes(p, length, seed);
    const HashSecrets& s = hashSecrets();
    // b is the last word (8 bytes, or 4 below 8), a the r bytes before it;
    // no read straddles the boundary at length - 8 (or - 4). A copy of a
    // short string writes exactly those two overlapping words, and a read
    // across both would wait for the copy's stores to reach the cache (all
    // stores before them too, such as the last insertion's bucket write).
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::size_t r = 0;
    if (length >= 8) {
        b = read64(p + length - 8);
        r = length - 8;
    } else if (length >= 4) {
        b = read32(p + length - 4);
        r = length - 4;
    } else {
        r = length;
    }
    if (r >= 4) {
        a = (read32(p) << 32) | read32(p + r - 4);
    } else if (r > 0) {
        a = (std::uint64_t(p[0]) << 16) | (std::uint64_t(p[r >> 1]) << 8) | p[r - 1];
    }
    a ^= s.words[1];
    b ^= seed ^ s.words[4];
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return foldedMultiply(static_cast<std::uint64_t>(product) ^ s.words[0] ^ length,
                          static_cast<std::uint64_t>(product >> 64) ^ s.words[3]);
}

}  // namespace detail

// A streaming hasher: feed it the parts of a value in order, then finalize.
// Two hashers with the same seed fed the same parts give the same result.
// One hasher is one computation, for one thread; the secret behind every
// hasher is made once (thread-safe) and only read afterwards, so separate
// hashers may run on any threads at once.
class Hasher {
public:
    explicit Hasher(std::uint64_t seed = 0) : state_(seed ^ detail::hashSecrets().words[2]) {}

    void combineWord(std::uint64_t word) {
        const detail::HashSecrets& s = detail::hashSecrets();
        state_ = detail::foldedMultiply(state_ ^ word ^ s.words[0], s.words[3]) + ++count_;
    }

    void combineBytes(const void* data, std::size_t length) {
        combineWord(detail::hashBytes(data, length, state_));
    }

    // Feeds any hashable value (see `Hash<T>` for what is hashable).
    template <class T>
    void combine(const T& value);

    std::uint64_t finalize() const {
        const detail::HashSecrets& s = detail::hashSecrets();
        return detail::foldedMultiply(state_ ^ s.words[1], s.words[2] ^ count_);
    }

private:
    std::uint64_t state_;
    std::uint64_t count_ = 0;
};

namespace detail {

template <class T>
concept HasHashInto = requires(Hasher& hasher, const T& value) { hashInto(hasher, value); };

template <class T>
concept StdHashable = requires(const T& value) {
    { std::hash<T>{}(value) } -> std::convertible_to<std::size_t>;
};

template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view>;

}  // namespace detail

// The default seeded hash of a value. Integers, enumerations, floating-point
// numbers, pointers and strings are hashed directly; any other type through
// its `hashInto(Hasher&, const T&)`, or failing that through std::hash mixed
// with the seed (weaker: collisions of std::hash do not depend on the seed).
template <class T>
struct Hash {
    [[gnu::always_inline]] std::uint64_t operator()(const T& value, std::uint64_t seed) const {
        if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
            return detail::hashWord(static_cast<std::uint64_t>(value), seed);
        } else if constexpr (std::is_floating_point_v<T>) {
            // Equal numbers hash equally: +0.0 == -0.0.
            const double normalised = value == T(0) ? 0.0 : static_cast<double>(value);
            return detail::hashWord(std::bit_cast<std::uint64_t>(normalised), seed);
        } else if constexpr (std::is_pointer_v<T>) {
            return detail::hashWord(reinterpret_cast<std::uintptr_t>(value), seed);
        } else if constexpr (detail::StringLike<T>) {
            const std::string_view text(value);
            return detail::hashBytes(text.data(), text.size(), seed);
        } else if constexpr (detail::HasHashInto<T>) {
            Hasher hasher(seed);
            hashInto(hasher, value);
            return hasher.finalize();
        } else {
            static_assert(detail::StdHashable<T>,
                          "ordered::Hash<T>: declare hashInto(ordered::Hasher&, const T&) for T");
            return detail::hashWord(std::hash<T>{}(value), seed);
        }
    }
};

// Strings and string views hash alike, so a string-keyed collection can be
// searched with a std::string_view.
struct StringHash {
    using is_transparent = void;
    [[gnu::always_inline]] std::uint64_t operator()(std::string_view text, std::uint64_t seed) const {
        return detail::hashBytes(text.data(), text.size(), seed);
    }
};

template <>
struct Hash<std::string> : StringHash {};
template <>
struct Hash<std::string_view> : StringHash {};

// The default equality parameter: operator==, except that text compares
// through std::string_view with a quick look at the first eight bytes (the
// index stores no hash bits, so a probe compares every key it passes and most
// of those comparisons fail early), and accepts any text type.
template <class T>
struct EqualTo : std::equal_to<T> {};

struct StringEqual {
    using is_transparent = void;
    [[gnu::always_inline]] bool operator()(std::string_view a, std::string_view b) const {
        const std::size_t n = a.size();
        if (n != b.size()) return false;
        const char* p = a.data();
        const char* q = b.data();
        // Short keys (most object keys) compare without a call: two
        // overlapping loads cover every length from 4 to 16.
        if (n >= 8) {
            if (load<std::uint64_t>(p) != load<std::uint64_t>(q)) return false;
            if (n <= 16) return load<std::uint64_t>(p + n - 8) == load<std::uint64_t>(q + n - 8);
            return std::memcmp(p + 8, q + 8, n - 8) == 0;
        }
        if (n >= 4) {
            return load<std::uint32_t>(p) == load<std::uint32_t>(q) &&
                   load<std::uint32_t>(p + n - 4) == load<std::uint32_t>(q + n - 4);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] != q[i]) return false;
        }
        return true;
    }

private:
    template <class Word>
    static Word load(const char* p) {
        Word w;
        std::memcpy(&w, p, sizeof w);
        return w;
    }
};

template <>
struct EqualTo<std::string> : StringEqual {};
template <>
struct EqualTo<std::string_view> : StringEqual {};

template <class T>
void Hasher::combine(const T& value) {
    if constexpr (detail::StringLike<T>) {
        const std::string_view text(value);
        combineBytes(text.data(), text.size());
    } else if constexpr (detail::HasHashInto<T>) {
        hashInto(*this, value);
    } else {
        combineWord(Hash<T>{}(value, 0));
    }
}

}  // namespace ordered
