#pragma once

// The one source of randomness of the built-ins (the random filter, lipsum):
// a generator shared by all threads under a lock, seeded from the system's
// entropy, and reseedable so that tests are deterministic.

#include <cstdint>

namespace jinja::RandomSource {

// A uniformly distributed integer in [0, bound); bound must be positive.
std::uint64_t uniform(std::uint64_t bound);
// Restarts the generator from a fixed seed.
void reseed(std::uint64_t seed);

}  // namespace jinja::RandomSource
