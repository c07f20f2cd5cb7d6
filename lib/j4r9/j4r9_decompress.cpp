// j4r9 stream format and decoder.
//
// Tokens follow one another with no alignment, each opened by a flag bit:
//   1 + 8 bits                 literal byte
//   0 + length + distance      match
// Length code, each step taken only when the field before it was 0:
//   2 bits v: 1..3 | 4 bits v: v + 3 (4..18) | 8 bits v: v + 18 (19..273) |
//   16 bits v: v >= 128 is the length; v in 1..30 is a bit count k, and k more bits w give
//   2^k + w (the k bits below an implied leading 1).
// Distance: groups of 3 value bits and a continuation bit (1 = another group follows),
// shifted onto -1, so n groups send the low 3n bits of a negative distance.
// The stream ends where its bytes end; the encoder closes the last byte with a 1 bit and
// zeros, which the decoder reads as a literal it cannot complete.
#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"

namespace vandrel {

// Reads the length code; returns the length, or -1 on a cut or malformed code.
static int32_t read_length() {
    int32_t v = get_bits(2);
    if (v != 0) return v; // 1..3, or -1 at the end of the stream
    v = get_bits(4);
    if (v != 0) return v < 0 ? -1 : v + 3;
    v = get_bits(8);
    if (v != 0) return v < 0 ? -1 : v + 18;
    v = get_bits(16);
    if (v >= 128) return v;
    if (v <= 0 || v > 30) return -1; // a cut field, or a bit count the encoder never writes
    return get_bits_onto(v, 1);      // at most 2^31 - 1, so -1 only at the end of the stream
}

int32_t j4r9_decode(uint8_t* out, int32_t capacity, int* status) {
    int32_t count = 0;
    *status = status_ok;
    for (;;) {
        int32_t flag = get_bits(1);
        if (flag < 0) return count;
        if (flag == 1) {
            int32_t byte = get_bits(8);
            if (byte < 0) return count;
            if (count >= capacity) {
                *status = status_too_large;
                return count;
            }
            out[count++] = static_cast<uint8_t>(byte);
            continue;
        }
        int32_t length = read_length();
        if (length < 0) {
            *status = status_malformed;
            return count;
        }
        int32_t distance = -1;
        int32_t more;
        do {
            distance = get_bits_onto(3, static_cast<uint32_t>(distance));
            more = get_bits(1);
        } while (more == 1);
        // A cut distance code, a distance made non-negative by too many groups, or one that
        // reaches before the first output byte.
        if (more < 0 || distance >= 0 || distance < -count) {
            *status = status_malformed;
            return count;
        }
        if (length > capacity - count) {
            *status = status_too_large;
            return count;
        }
        uint8_t* dst = out + count;
        const uint8_t* src = dst + distance;
        for (int32_t k = 0; k < length; ++k) dst[k] = src[k]; // may overlap its own output
        count += length;
    }
}

} // namespace vandrel
