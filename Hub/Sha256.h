#pragma once

// SHA-256 through OpenSSL's libcrypto, fed incrementally. One computation
// is for one thread at a time; separate objects are independent.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace hub {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The digest as 64 lowercase hexadecimal digits; the object starts over.
    std::string finalHex();
    void reset();
    // Takes over the state of `other` (a checkpoint to return to).
    void copyFrom(const Sha256& other);
    // The digest of what was fed so far, without ending the computation.
    std::string currentHex() const;

    static std::string hex(std::string_view data);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace hub
