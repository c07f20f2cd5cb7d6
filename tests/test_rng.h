// A small deterministic generator for the tests' generated data (the same sequence on every
// machine, unlike the standard distributions).
#pragma once

#include <cstdint>

struct rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(s >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};
