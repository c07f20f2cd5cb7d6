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
//
// j4r9_decode takes whole tokens from a 64-bit window of the stream and leaves the last bytes
// to the bit-by-bit form, j4r9_decode_plain's loop, so the two give the same output, status
// and bit_state on every stream, damaged ones included. A distance of up to five groups is
// read without a loop: the first continuation bit that is 0 (one count of leading zeros)
// gives the number of groups, and their value bits are gathered at fixed shifts.
#include <cstring>

#include "bits/bit_stream.h"
#include "bits/bit_window.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"
#include "match/match_copy.h"

namespace vandrel {

// Reads the length code; returns the length, or -1 on a cut or malformed code.
static int32_t read_length(bit_state* bs) {
    int32_t v = get_bits(bs, 2);
    if (v != 0) return v; // 1..3, or -1 at the end of the stream
    v = get_bits(bs, 4);
    if (v != 0) return v < 0 ? -1 : v + 3;
    v = get_bits(bs, 8);
    if (v != 0) return v < 0 ? -1 : v + 18;
    v = get_bits(bs, 16);
    if (v >= 128) return v;
    if (v <= 0 || v > 30) return -1; // a cut field, or a bit count the encoder never writes
    return get_bits_onto(bs, v, 1);  // at most 2^31 - 1, so -1 only at the end of the stream
}

// The decoder through get_bits, bit by bit as defined, from count bytes of output on. With
// `exact` it stops before the next token once count reaches capacity.
static int32_t decode_bitwise_from(bit_state* bs, uint8_t* out, int32_t capacity, int32_t count,
                                   bool exact, int* status) {
    for (;;) {
        if (exact && count == capacity) return count;
        int32_t flag = get_bits(bs, 1);
        if (flag < 0) return count;
        if (flag == 1) {
            int32_t byte = get_bits(bs, 8);
            if (byte < 0) return count;
            if (count >= capacity) {
                *status = status_too_large;
                return count;
            }
            out[count++] = static_cast<uint8_t>(byte);
            continue;
        }
        int32_t length = read_length(bs);
        if (length < 0) {
            *status = status_malformed;
            return count;
        }
        int32_t distance = -1;
        int32_t more;
        do {
            distance = get_bits_onto(bs, 3, static_cast<uint32_t>(distance));
            more = get_bits(bs, 1);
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

int32_t j4r9_decode_plain(bit_state* bs, uint8_t* out, int32_t capacity, int* status) {
    *status = status_ok;
    return decode_bitwise_from(bs, out, capacity, 0, false, status);
}

// While at least tail_bytes stream bytes lie beyond the current one, whole tokens are read
// from a 64-bit window: no read can run out there. The tail, and any token whose distance code
// runs on into it, goes through decode_bitwise_from, after bit_state is set to the same spot.
// With `exact` the decoding stops at the first token boundary where count equals capacity.
static int32_t decode_windowed(bit_state* bs, uint8_t* out, int32_t capacity, bool exact,
                               int* status) {
    constexpr int32_t tail_bytes = 16;
    *status = status_ok;
    int32_t count = 0;
    if (bs->bits_left != 8 || bs->pos <= tail_bytes)
        return decode_bitwise_from(bs, out, capacity, count, exact, status);
    const uint8_t* base = bs->buf;
    int32_t len = bs->pos;
    const int64_t limit = 8 * int64_t{len - tail_bytes};
    int64_t b = 0; // bits taken
    while (b < limit) {
        if (exact && count == capacity) break;
        int64_t token = b;
        uint64_t w = bit_window_at(base, b);
        if (w >> 63) { // literals: up to 6 from one window
            for (int used = 0; used <= 57 - 9 && (w >> 63) && b < limit; used += 9, w <<= 9) {
                if (exact && count == capacity) break;
                b += 9;
                if (count >= capacity) {
                    *status = status_too_large;
                    bits_set_read_position(bs, base, len, b);
                    return count;
                }
                out[count++] = static_cast<uint8_t>(w >> 55);
            }
            continue;
        }
        int32_t length;
        if ((length = static_cast<int32_t>((w << 1) >> 62)) != 0) {
            b += 3;
        } else if ((length = static_cast<int32_t>((w << 3) >> 60)) != 0) {
            b += 7;
            length += 3;
        } else if ((length = static_cast<int32_t>((w << 7) >> 56)) != 0) {
            b += 15;
            length += 18;
        } else {
            int32_t v = static_cast<int32_t>((w << 15) >> 48);
            b += 31;
            if (v >= 128) {
                length = v;
            } else if (v == 0 || v > 30) {
                *status = status_malformed;
                bits_set_read_position(bs, base, len, b);
                return count;
            } else {
                length = static_cast<int32_t>((1u << v) | (bit_window_at(base, b) >> (64 - v)));
                b += v;
            }
        }
        uint32_t d;
        // Up to five groups from one window: the first continuation bit that is 0 closes the
        // code, and the groups' value bits are gathered without a loop.
        // The distance from the same window after the short length forms (at most 15 bits
        // of the 57 taken), from a new one after the long forms.
        int64_t taken = b - token;
        uint64_t g = taken <= 15 ? w << taken : bit_window_at(base, b);
        uint64_t stops = ~g & 0x1111100000000000u; // continuation bits of groups 1 to 5
        if (stops != 0) {
            int groups = (__builtin_clzll(stops) - 3) / 4 + 1;
            uint32_t v = static_cast<uint32_t>(((g >> 61) & 7) << 12 | ((g >> 57) & 7) << 9 |
                                               ((g >> 53) & 7) << 6 | ((g >> 49) & 7) << 3 |
                                               ((g >> 45) & 7));
            d = (0xFFFFFFFFu << (3 * groups)) | (v >> (15 - 3 * groups));
            b += 4 * groups;
        } else {
            d = 0xFFFFFFFFu;
            for (;;) {
                if (b >= limit) { // a distance code running on into the tail
                    b = token;
                    goto tail;
                }
                g = bit_window_at(base, b);
                d = (d << 3) | static_cast<uint32_t>(g >> 61);
                b += 4;
                if (((g >> 60) & 1) == 0) break;
            }
        }
        int32_t distance = static_cast<int32_t>(d);
        if (distance >= 0 || distance < -count) {
            *status = status_malformed;
            bits_set_read_position(bs, base, len, b);
            return count;
        }
        if (length > capacity - count) {
            *status = status_too_large;
            bits_set_read_position(bs, base, len, b);
            return count;
        }
        copy_match(out + count, distance, length);
        count += length;
    }
tail:
    bits_set_read_position(bs, base, len, b);
    return decode_bitwise_from(bs, out, capacity, count, exact, status);
}

int32_t j4r9_decode(bit_state* bs, uint8_t* out, int32_t capacity, int* status) {
    return decode_windowed(bs, out, capacity, false, status);
}

int32_t j4r9_decode_exact(bit_state* bs, uint8_t* out, int32_t size, int* status) {
    return decode_windowed(bs, out, size, true, status);
}

} // namespace vandrel
