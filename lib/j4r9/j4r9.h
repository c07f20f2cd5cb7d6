// j4r9: a flag bit per token (1 literal, 0 match), a four-step length code and a distance
// sent in 3-bit groups. See j4r9_decompress.cpp for the stream format.
#pragma once

#include <cstdint>

#include "bits/bit_stream.h"

namespace vandrel {

// Output size limit the entry point passes, 8 bytes short of 4 MiB.
inline constexpr int32_t j4r9_output_limit = 0x3ffff8;

// Decodes the stream bs is set up to read into out (room for capacity bytes).
// Returns the number of bytes written. *status is 0, 3 when the stream describes more than
// capacity bytes, or 4 when it is malformed (a match reaching before the first output byte,
// a distance that is not negative, a length bit count of 0 or 31 to 127, or input ending
// inside a match); the count is then what was produced before the fault.
int32_t j4r9_decode(bit_state* bs, uint8_t* out, int32_t capacity, int* status);
// A member's decoding: stops once exactly size bytes are produced (out has room for them),
// leaving bs just past the last token, so the stream's end and its fill bits can be checked.
// A count below size with status 0 means the stream ran out first; a token that would pass
// size gives status 3.
int32_t j4r9_decode_exact(bit_state* bs, uint8_t* out, int32_t size, int* status);
// The same decoder reading every field bit by bit through get_bits: equal results, equal
// bit_state afterwards.
int32_t j4r9_decode_plain(bit_state* bs, uint8_t* out, int32_t capacity, int* status);

// Two distance groups (6 bits of d) as they stand in the code, each 3-bit value followed by
// its continuation bit's place (left 0); and by c, the highest 0 of a distance among bits
// 31..1, the bits of its code (4 for each group of 3 bits up to bit c).
struct j4r9_group_pair_table {
    uint8_t spread[64];
    uint8_t code_bits[32];
};

constexpr j4r9_group_pair_table make_j4r9_group_pairs() {
    j4r9_group_pair_table t{};
    for (uint32_t v = 0; v < 64; ++v)
        t.spread[v] = static_cast<uint8_t>((v & 7) << 1 | (v >> 3) << 5);
    for (uint32_t c = 0; c < 32; ++c) t.code_bits[c] = static_cast<uint8_t>(4 * (c / 3 + 1));
    return t;
}

inline constexpr j4r9_group_pair_table j4r9_group_pairs = make_j4r9_group_pairs();

// The distance code of d (at most -1) as one number of *count bits: n groups of 4 bits, each
// 3 bits of d, highest first, and a 1 after every group but the last, where n is the fewest
// groups whose 3n bits hold d in two's complement (d >= -8^n; n at most 11).
inline uint64_t j4r9_distance_code(int32_t d, int32_t* count) {
    // Bit c, the highest 0 of d among bits 31..1 (0 when none): d needs c + 1 bits.
    // (31 ^ clz is 31 - clz here, and folds into one bit scan.)
    const uint32_t c = __builtin_clz(~static_cast<uint32_t>(d) | 1u) ^ 31;
    const int32_t bits = j4r9_group_pairs.code_bits[c];                // 4 per group of 3 bits
    const uint64_t x = static_cast<uint64_t>(static_cast<int64_t>(d)); // sign-extended
    uint64_t groups = 0;
    if (bits <= 24) { // every distance of a 32 KiB window: three lookups of two groups each
        groups = uint64_t{j4r9_group_pairs.spread[x & 63]} |
                 uint64_t{j4r9_group_pairs.spread[(x >> 6) & 63]} << 8 |
                 uint64_t{j4r9_group_pairs.spread[(x >> 12) & 63]} << 16;
    } else {
        for (int32_t g = 0; 4 * g < bits; ++g) groups |= ((x >> (3 * g)) & 7) << (4 * g + 1);
    }
    *count = bits;
    return (groups | 0x11111111110u) & ((uint64_t{1} << bits) - 1);
}

// Encodes data[start, end) into bs. Returns end, or, when the output limit stopped it,
// the index at which the last token written began (the stream is then unclosed).
// With threads above 1 the token pass is split over that many threads (the same stream).
int32_t j4r9_encode(bit_state* bs, const uint8_t* data, int32_t end, int32_t start,
                    int32_t output_limit, int32_t window, int32_t threads = 1);

// The shortest-path encoder over a window reaching back to the first byte (level 7, 8 or 9:
// more search effort each; j4r9_compress_optimal.cpp). Encodes data[0, end) into bs
// with the output limit watched as j4r9_encode watches it, and returns what it would. *status:
// 0, or 5 when its working memory cannot be obtained (nothing is then written).
int32_t j4r9_encode_optimal(bit_state* bs, const uint8_t* data, int32_t end, int32_t output_limit,
                            int32_t level, int* status);

} // namespace vandrel
