/*
 * Wraps an OpenSSL EVP digest context for SHA-256 in a heap-held Context, so a move transfers the
 * pointer and the context is freed once. Every libcrypto failure is reported by throwing.
 */
#include "Hub/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace hub {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (!context_->md) throw std::bad_alloc();
    // Initialising here lets update be called right after construction.
    reset();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::reset() {
    if (EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) throw std::runtime_error("SHA-256 unavailable");
}

void Sha256::update(const void* data, size_t size) {
    if (size == 0) return;
    if (EVP_DigestUpdate(context_->md, data, size) != 1) throw std::runtime_error("SHA-256 update failed");
}

std::string Sha256::finalHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->md, digest, &length) != 1) throw std::runtime_error("SHA-256 final failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte gives two digits, high nibble first, so 0x3c becomes "3c".
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xf];
    }
    // Finalising ends the computation, so the context is reinitialised for the next one.
    reset();
    return out;
}

void Sha256::copyFrom(const Sha256& other) {
    if (this == &other) return;
    if (EVP_MD_CTX_copy_ex(context_->md, other.context_->md) != 1) throw std::runtime_error("SHA-256 copy failed");
}

std::string Sha256::currentHex() const {
    // Finishing a copy leaves this object's state intact, which is what lets the method be const.
    Sha256 copy;
    copy.copyFrom(*this);
    return copy.finalHex();
}

std::string Sha256::hex(std::string_view data) {
    Sha256 hash;
    hash.update(data);
    return hash.finalHex();
}

}  // namespace hub
