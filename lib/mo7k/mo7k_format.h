// mo7k stream layout and its five primitive codes.
//
// A stream is a string of bits, most significant first, with no alignment between parts:
//   header  dist_mask (byte chain), len_bias (2 bits), len_variant (1 bit),
//           lit_run_param (2 bits), match_run_param (2 bits)
//   body    literal run, match run, literal run, ... strictly alternating, starting with a
//           literal run; empty for empty input
//   fill    0 to 7 zero bits closing the last byte
// A literal run is its count (run count code, lit_run_param) and that many 8-bit bytes.
// A match run is its count (run count code, match_run_param) and that many matches, each a
// distance (distance code, dist_mask) and its length minus len_bias (gamma code when
// len_variant is 0, short gamma code when it is 1).
// Nothing stores the number of runs or the decoded length: the stream ends where its bytes
// end, and the fill zeros can never complete a run count.
//
// Primitive codes (bits in the order sent):
//   gamma n        for each bit below the leading 1 of n, highest first: 0 then that bit;
//                  then 1.  1 -> 1, 2 -> 001, 5 -> 00011
//   short gamma n  1 -> 10, 2 -> 11, n >= 3 -> gamma of n - 1
//   run count n,p  t = run_count_limits[p]; n <= t: n - 1 zeros then 1; otherwise t zeros
//                  then the short gamma code of n - t
//   byte chain v   the fewest whole bytes holding v, most significant first, each followed by
//                  a stop bit (0: another byte follows, 1: last)
//   distance d     w = the narrowest width allowed by dist_mask (bit j set allows j + 1 bits)
//                  that holds d; the low w bits of d, highest first, and after the bit in
//                  place j (counting from 0 in the order sent) a separator when bit j of
//                  dist_mask is set: 0 to go on, or after the last bit a 1, written only when
//                  a wider width exists
#pragma once

#include <cstdint>

#include "bits/bit_stream.h"

namespace vandrel {

// Unary limits of the run count code, indexed by lit_run_param / match_run_param.
inline constexpr int32_t run_count_limits[4] = {0x7FFFFFFF, 4, 8, 16};

// Header field widths after the byte chain of dist_mask: 2 + 1 + 2 + 2.
inline constexpr int32_t mo7k_header_fields_bits = 7;

// Position of the highest 0 bit of d among bits 31..1, or 0 when they are all 1 (d = -1, -2).
// A distance of class c fits in c + 1 bits of two's complement.
inline int32_t distance_class(int32_t d) {
    // Bit 0 of inv stands in for "none": the highest set bit is 0 when bits 31..1 are clear.
    // 31 ^ clz is 31 - clz for every clz of 0 to 31: the form the compiler folds into one
    // bit scan wherever the class is used.
    uint32_t inv = ~static_cast<uint32_t>(d) | 1u;
    return __builtin_clz(inv) ^ 31;
}

// Bytes in the byte chain of v: 1 below 0x100 (0 included), 2 below 0x10000, and so on.
inline int32_t byte_chain_bytes(uint32_t v) {
    return v < 0x100u ? 1 : v < 0x10000u ? 2 : v < 0x1000000u ? 3 : 4;
}

// The gamma code of n >= 1 as a number of *count bits (1 to 61), highest bit sent first.
inline uint64_t gamma_code(int32_t n, int32_t* count) {
    uint32_t u = static_cast<uint32_t>(n);
    int32_t k = 31 - __builtin_clz(u);
    uint64_t code = 0;
    for (int32_t i = k - 1; i >= 0; --i) code = (code << 2) | ((u >> i) & 1); // 0, then bit i
    *count = 2 * k + 1;
    return (code << 1) | 1;
}

// The distance code of d for dist_mask as a number of *count bits (up to 64), highest bit
// sent first; *count is 0 when d has no code.
inline uint64_t distance_code(int32_t d, uint32_t dist_mask, int32_t* count) {
    int32_t c = distance_class(d);
    uint32_t allowed = dist_mask & ~((1u << c) - 1); // widths that hold d
    *count = 0;
    if (allowed == 0) return 0; // no code exists for d
    int32_t j0 = __builtin_ctz(allowed);
    // The low j0 + 1 bits of d, highest first, in stretches that end at the places j whose
    // mask bit is set below j0; a separator 0 follows each stretch.
    int32_t w = j0 + 1;
    uint64_t x = static_cast<uint32_t>(d) & ((uint64_t{1} << w) - 1);
    uint64_t code = 0; // at most 32 bits of d, 31 separators and the closing 1
    int32_t n_bits = 0;
    int32_t start = 0; // place of the first bit of the stretch
    for (uint32_t seps = dist_mask & ((1u << j0) - 1); seps != 0; seps &= seps - 1) {
        int32_t j = __builtin_ctz(seps);
        int32_t n = j - start + 1;
        code = (code << (n + 1)) | (((x >> (w - 1 - j)) & ((uint64_t{1} << n) - 1)) << 1);
        n_bits += n + 1;
        start = j + 1;
    }
    int32_t n = w - start;
    code = (code << n) | (x & ((uint64_t{1} << n) - 1));
    n_bits += n;
    if ((dist_mask >> j0) > 1) { // wider widths exist: mark this one as the last
        code = (code << 1) | 1;
        ++n_bits;
    }
    *count = n_bits;
    return code;
}

// The distance codes of one dist_mask, for an emission that writes many of them. Every
// distance of a class shares its width and separators, so each class keeps its width's mask
// of d's bits, its separators and its length. A separator is let in as a 0 below the bit it
// follows: x + (x & ~(2^q - 1)) moves the bits of x from place q on up by one and leaves a 0 at
// q. Letting them in from the highest place down leaves the lower places where they were.
// The first two masks stand in the class's own entry (0: none, which lets nothing in), so that
// most codes with separators take no loop.
struct distance_code_table {
    struct class_code {
        uint64_t low;          // the width's bits of d
        uint64_t first_two[2]; // its first two separators' masks, 0 where it has fewer
        uint16_t first;        // its separators' masks: inserts[first] on
        uint8_t separators;
        uint8_t wider; // 1: the closing 1 follows
        int32_t count; // bits of the code; 0 when no width holds the class
    };
    class_code classes[32];
    uint64_t inserts[32 * 31 / 2];
};

inline void build_distance_codes(distance_code_table* t, uint32_t dist_mask) {
    int32_t used = 0;
    int32_t last_j0 = -1;
    for (int32_t c = 0; c < 32; ++c) {
        distance_code_table::class_code& k = t->classes[c];
        uint32_t allowed = dist_mask & ~((1u << c) - 1);
        if (allowed == 0) {
            k = {0, {0, 0}, 0, 0, 0, 0};
            continue;
        }
        int32_t j0 = __builtin_ctz(allowed);
        if (j0 == last_j0) { // the same width as the class below
            k = t->classes[c - 1];
            continue;
        }
        last_j0 = j0;
        k.low = (uint64_t{2} << j0) - 1;
        k.first = static_cast<uint16_t>(used);
        int32_t separators = 0;
        // The separator after place j (mask bit j, below j0) stands at place j0 - j from the
        // code's last bit of d: ascending j is descending place.
        for (uint32_t seps = dist_mask & ((1u << j0) - 1); seps != 0; seps &= seps - 1) {
            t->inserts[used++] = ~((uint64_t{1} << (j0 - __builtin_ctz(seps))) - 1);
            ++separators;
        }
        k.separators = static_cast<uint8_t>(separators);
        k.first_two[0] = separators > 0 ? t->inserts[k.first] : 0;
        k.first_two[1] = separators > 1 ? t->inserts[k.first + 1] : 0;
        k.wider = (dist_mask >> j0) > 1 ? 1 : 0;
        k.count = j0 + 1 + separators + k.wider;
    }
}

// distance_code of d from the table of its dist_mask.
inline uint64_t table_distance_code(const distance_code_table& t, int32_t d, int32_t* count) {
    const distance_code_table::class_code& k = t.classes[distance_class(d)];
    uint64_t x = static_cast<uint32_t>(d) & k.low;
    if (k.separators != 0) {
        x += x & k.first_two[0];
        x += x & k.first_two[1];
        const uint64_t* ins = t.inserts + k.first;
        for (int32_t s = 2; s < k.separators; ++s) x += x & ins[s];
    }
    *count = k.count;
    return (x << k.wider) | k.wider;
}

// The gamma (variant 0) and short gamma (variant 1) codes of 1 to 255, each as code << 8 | its
// length in bits (at most 15): the lengths of most matches, looked up instead of assembled.
struct length_code_table {
    uint32_t code[2][256];
};

constexpr length_code_table make_length_codes() {
    length_code_table t{};
    for (uint32_t n = 1; n < 256; ++n) {
        for (uint32_t v = 0; v < 2; ++v) {
            uint32_t g = v == 1 && n <= 2 ? 0 : v == 1 ? n - 1 : n;
            uint32_t code = n + 1, bits = 2; // short gamma of 1 and 2: 10, 11
            if (g != 0) {
                int32_t k = 0;
                while ((g >> (k + 1)) != 0) ++k;
                code = 0;
                for (int32_t i = k - 1; i >= 0; --i) code = (code << 2) | ((g >> i) & 1);
                code = (code << 1) | 1;
                bits = static_cast<uint32_t>(2 * k + 1);
            }
            t.code[v][n] = code << 8 | bits;
        }
    }
    return t;
}

inline constexpr length_code_table length_codes = make_length_codes();

// The writers of the gamma, short gamma, run count and distance codes, through a bit
// accumulator: the emission's inner loop calls them directly, and put_gamma and the others
// below wrap them for a single code.
inline void write_zeros(bit_accumulator* bits, int32_t n) {
    for (; n > 32; n -= 32) bits_put(bits, 0, 32);
    if (n > 0) bits_put(bits, 0, n);
}

inline void write_gamma(bit_accumulator* bits, int32_t n) {
    int32_t count = 0;
    uint64_t code = gamma_code(n, &count);
    bits_put_long(bits, code, count);
}

inline void write_gamma_short(bit_accumulator* bits, int32_t n) {
    if (n >= 3)
        write_gamma(bits, n - 1);
    else
        bits_put(bits, static_cast<uint32_t>(n) + 1, 2); // 10 for 1, 11 for 2
}

// write_run_count with t = run_count_limits[p] already looked up (a writer of many counts
// under one parameter looks it up once).
inline void write_run_count_limit(bit_accumulator* bits, int32_t n, int32_t t) {
    if (n <= t) {
        if (n <= 32) { // n - 1 zeros and the 1 in one field
            bits_put(bits, 1, n);
            return;
        }
        write_zeros(bits, n - 1);
        bits_put(bits, 1, 1);
    } else if (n - t < 256) { // t zeros (t at most 16) and the short gamma code, one field
        uint32_t e = length_codes.code[1][n - t];
        bits_put(bits, e >> 8, t + static_cast<int32_t>(e & 0xFF));
    } else {
        write_zeros(bits, t);
        write_gamma_short(bits, n - t);
    }
}

inline void write_run_count(bit_accumulator* bits, int32_t n, int32_t p) {
    write_run_count_limit(bits, n, run_count_limits[p]);
}

inline void write_distance(bit_accumulator* bits, int32_t d, uint32_t dist_mask) {
    int32_t count = 0;
    uint64_t code = distance_code(d, dist_mask, &count);
    if (count > 0) bits_put_long(bits, code, count);
}

// Writers, through put_bits. No writer is called with a value outside its code's range:
// n >= 1; p 0..3; d <= -1 with a set bit of dist_mask at or above the class of d (without one
// the distance has no code and nothing is written).
void put_gamma(bit_state* bs, int32_t n);
void put_gamma_short(bit_state* bs, int32_t n);
void put_run_count(bit_state* bs, int32_t n, int32_t p);
void put_byte_chain(bit_state* bs, uint32_t v);
void put_distance(bit_state* bs, int32_t d, uint32_t dist_mask);

// Readers, through get_bits / get_bits_onto. A negative result means the stream ran out or,
// for the gamma-based codes, that the value would reach 2^31 (the bit_state's pos tells the two
// apart: it is negative only once the stream has run out).
int32_t get_gamma(bit_state* bs);
int32_t get_gamma_short(bit_state* bs);
int32_t get_run_count(bit_state* bs, int32_t p);
// The decoders' run count: the count, or run_count_end when the stream ran out or the short
// gamma part would reach 2^31 (both end the decoding), or run_count_too_long when the count
// itself would pass 2^31 - 1 (a damaged stream).
inline constexpr int32_t run_count_end = -1;
inline constexpr int32_t run_count_too_long = -2;
int32_t get_run_count_or_end(bit_state* bs, int32_t p);
// At the end of the stream: whatever was read so far.
uint32_t get_byte_chain(bit_state* bs);
// At the end of the stream: -1.
int32_t get_distance(bit_state* bs, uint32_t dist_mask);

} // namespace vandrel
