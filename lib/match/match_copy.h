// The copy both decoders make for a match: length bytes from distance back, one after the
// other in increasing order, so the source may run into the bytes being written (distance -1
// repeats the last byte). Wide copies are used only where they give the same bytes.
#pragma once

#include <cstdint>
#include <cstring>

namespace vandrel {

inline void copy_match(uint8_t* dst, int32_t distance, int32_t length) {
    const uint8_t* src = dst + distance;
    int32_t k = 0;
    if (distance <= -8) {
        for (; k + 8 <= length; k += 8) std::memcpy(dst + k, src + k, 8); // 8 bytes back or more
    } else if (distance == -1) {
        std::memset(dst, src[0], static_cast<size_t>(length));
        return;
    }
    for (; k < length; ++k) dst[k] = src[k];
}

} // namespace vandrel
