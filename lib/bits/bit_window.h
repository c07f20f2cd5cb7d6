// Reading many bits at once: the stream's bits from a given bit position, left-aligned in a
// 64-bit word (at least the top 57 are valid). The caller guarantees 8 readable bytes there.
#pragma once

#include <cstdint>
#include <cstring>

namespace vandrel {

inline uint64_t bit_window_at(const uint8_t* base, int64_t bit) {
    uint64_t w;
    std::memcpy(&w, base + (bit >> 3), 8);
    return __builtin_bswap64(w) << (bit & 7);
}

} // namespace vandrel
