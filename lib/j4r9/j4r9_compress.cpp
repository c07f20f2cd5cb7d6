// j4r9 encoder: greedy matching with one position of look-ahead.
//
// At each position the match find_match proposes (weight 12, j4r9 limit table) is taken
// unless the next position offers a strictly longer one; then the current byte goes out as a
// literal and the longer match is carried to the next position, which saves its search.
// A match of length 1 is written at once, without look-ahead. Before each token the output
// limit is tested (a started byte counts as whole); past it the encoder stops unclosed.
#include "bits/bit_stream.h"
#include "j4r9/j4r9.h"
#include "match/match_finder.h"

namespace vandrel {

static void put_length(int32_t m) {
    uint32_t u = static_cast<uint32_t>(m);
    if (m <= 3) {
        put_bits(u, 0x2); // 2 bits
    } else if (m <= 18) {
        put_bits(u - 3, 0x20); // 00 + 4 bits
    } else if (m <= 273) {
        put_bits(u - 18, 0x2000); // 000000 + 8 bits
    } else if (m <= 65535) {
        put_bits(u, 0x20000000); // 14 zeros + 16 bits
    } else {
        uint32_t k = 31 - __builtin_clz(u); // 2^k <= m < 2^(k+1), k >= 16
        put_bits(k, 0x20000000);
        put_bits(u, 1u << (k - 1)); // the low k bits, below the implied leading 1
    }
}

static void put_distance_groups(int32_t d) {
    int n = 1;
    while (n < 11 && (static_cast<int64_t>(d) >> (3 * n)) != -1) ++n;
    for (int g = n - 1; g >= 0; --g) {
        uint32_t value = static_cast<uint32_t>(static_cast<int64_t>(d) >> (3 * g)) & 7;
        put_bits((value << 1) | (g > 0 ? 1u : 0u), 0x8);
    }
}

static int32_t search(match_index* index, int32_t i, int32_t end, int32_t window,
                      int32_t* distance) {
    int32_t window_start = i - window < 0 ? 0 : i - window;
    return find_match(index, match_length_weight, i, window_start, end - i, distance,
                      j4r9_match_limits);
}

int32_t j4r9_encode(const uint8_t* data, int32_t end, int32_t start, int32_t output_limit,
                    int32_t window) {
    if (start >= end) {
        flush_bits_one();
        return end;
    }
    match_index index; // without its memory every search is the plain scan, with equal results
    match_index_start(&index, data, end);
    int32_t i = start;
    int32_t last_start = start;
    int32_t carried_len = 0; // 0: no look-ahead match carried
    int32_t carried_dist = 0;
    while (i < end) {
        if (bit_state.pos + (bit_state.bits_left != 8 ? 1 : 0) > output_limit) {
            match_index_release(&index);
            return last_start;
        }
        int32_t m = 0;
        int32_t d = 0;
        if (i == 0) {
            m = 0;
        } else if (carried_len > 0) {
            m = carried_len;
            d = carried_dist;
        } else {
            m = search(&index, i, end, window, &d);
        }
        carried_len = 0;
        if (m >= 2) {
            int32_t d2 = 0;
            int32_t m2 = search(&index, i + 1, end, window, &d2);
            if (m2 > m) {
                m = 0;
                carried_len = m2;
                carried_dist = d2;
            }
        }
        last_start = i;
        if (m == 0) {
            put_bits(data[i] | 0x100u, 0x100); // flag 1 and the byte
            i += 1;
        } else {
            i += m;
            put_bits(0, 0x1);
            put_length(m);
            put_distance_groups(d);
        }
    }
    match_index_release(&index);
    flush_bits_one();
    return end;
}

} // namespace vandrel
