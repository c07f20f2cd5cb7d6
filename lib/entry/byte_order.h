// Little-endian 32-bit words in files (headers, kept-prefix lengths, image fields), and the
// big-endian words of the bit streams, most significant bit first.
#pragma once

#include <cstdint>

namespace vandrel {

// A word between the host's byte order and big-endian (big) or little-endian order, either way.
template <bool big> constexpr uint32_t host_order(uint32_t w) {
    constexpr bool host_big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    return big == host_big ? w : __builtin_bswap32(w);
}

// Words in one load or store each.
inline uint32_t load_le32(const uint8_t* p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return host_order<false>(w);
}

inline void store_le32(uint8_t* p, uint32_t v) {
    v = host_order<false>(v);
    __builtin_memcpy(p, &v, 4);
}

inline uint32_t load_be32(const uint8_t* p) {
    uint32_t w;
    __builtin_memcpy(&w, p, 4);
    return host_order<true>(w);
}

inline void store_be32(uint8_t* p, uint32_t w) {
    w = host_order<true>(w);
    __builtin_memcpy(p, &w, 4);
}

} // namespace vandrel
