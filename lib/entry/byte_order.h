// Little-endian 32-bit words in files (headers, kept-prefix lengths, image fields), and the
// big-endian words of the bit streams, most significant bit first.
#pragma once

#include <cstdint>

namespace vandrel {

// Little-endian words in one load or store each.
inline uint32_t load_le32(const uint8_t* p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

inline void store_le32(uint8_t* p, uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    __builtin_memcpy(p, &v, 4);
}

// Big-endian words in one load or store each.
inline uint32_t load_be32(const uint8_t* p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

inline void store_be32(uint8_t* p, uint32_t w) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    __builtin_memcpy(p, &w, 4);
}

} // namespace vandrel
