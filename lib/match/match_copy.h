// The copy both decoders make for a match: length bytes from distance back, one after the
// other in increasing order, so the source may run into the bytes being written (distance -1
// repeats the last byte). Wide copies are used only where they give the same bytes, and no
// byte past dst[length - 1] is ever written (the output area may end there).
//
// Source 16 or more bytes back: 16-byte blocks, the last one ending at the match's end (it
// rewrites a few bytes with the values they already hold). 8 to 15 back: the same with 8-byte
// blocks. Closer: the first bytes one at a time until a whole period of at least 8 bytes
// stands in the output, then 8-byte blocks from that period back, which repeat the same
// pattern.
#pragma once

#include <cstdint>
#include <cstring>

namespace vandrel {

inline void copy_match(uint8_t* dst, int32_t distance, int32_t length) {
    const uint8_t* src = dst + distance;
    size_t n = static_cast<size_t>(length);
    size_t back = static_cast<size_t>(-static_cast<int64_t>(distance));
    if (back >= 16 && n >= 16) {
        size_t k = 0;
        for (; k + 16 < n; k += 16) std::memcpy(dst + k, src + k, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
        return;
    }
    if (back >= 8) {
        if (n >= 8) {
            size_t k = 0;
            for (; k + 8 < n; k += 8) std::memcpy(dst + k, src + k, 8);
            std::memcpy(dst + n - 8, src + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(dst, src, 4);
            std::memcpy(dst + n - 4, src + n - 4, 4);
        } else {
            for (size_t k = 0; k < n; ++k) dst[k] = src[k];
        }
        return;
    }
    if (back == 1) {
        std::memset(dst, src[0], n);
        return;
    }
    size_t period = back;
    while (period < 8) period += back; // a whole number of periods, 8 to 14 bytes
    if (n < period + 8) {
        for (size_t k = 0; k < n; ++k) dst[k] = src[k];
        return;
    }
    size_t k = 0;
    for (; k < period; ++k) dst[k] = src[k];
    for (; k + 8 <= n; k += 8) std::memcpy(dst + k, dst + k - period, 8);
    for (; k < n; ++k) dst[k] = dst[k - period];
}

} // namespace vandrel
