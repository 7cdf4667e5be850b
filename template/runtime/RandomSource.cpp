/*
 * Keeps one process-wide 64-bit Mersenne Twister behind a mutex. It is built and seeded from
 * std::random_device on first use. Both uniform and reseed take the lock, so either may be called
 * from any thread.
 */
#include "template/runtime/RandomSource.h"

#include <mutex>
#include <random>

#include "platform/base/Precondition.h"

namespace jinja::RandomSource {

namespace {

struct Shared {
    std::mutex mutex;
    std::mt19937_64 generator{std::random_device{}()};
};

Shared& shared() {
    static Shared instance;
    return instance;
}

}  // namespace

std::uint64_t uniform(std::uint64_t bound) {
    VELMORAND_PRECONDITION(bound > 0, "random bound must be positive");
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    // The distribution's range is inclusive, so bound - 1 gives the half-open range [0, bound).
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(s.generator);
}

void reseed(std::uint64_t seed) {
    Shared& s = shared();
    std::lock_guard lock(s.mutex);
    s.generator.seed(seed);
}

}  // namespace jinja::RandomSource
