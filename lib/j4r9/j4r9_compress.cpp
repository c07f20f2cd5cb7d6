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

// A match: the flag bit 0 and the length code, then the distance groups, each written as
// one number of up to 61 and 44 bits.
static void put_match(bit_accumulator* bits, int32_t m, int32_t d) {
    uint64_t u = static_cast<uint32_t>(m);
    if (m <= 3) {
        bits_put(bits, u, 1 + 2); // 2 bits
    } else if (m <= 18) {
        bits_put(bits, u - 3, 1 + 6); // 00 + 4 bits
    } else if (m <= 273) {
        bits_put(bits, u - 18, 1 + 14); // 000000 + 8 bits
    } else if (m <= 65535) {
        bits_put(bits, u, 1 + 30); // 14 zeros + 16 bits
    } else {
        int k = 31 - __builtin_clz(static_cast<uint32_t>(m)); // 2^k <= m < 2^(k+1), k >= 16
        // k in 30 bits, then the low k bits, below the implied leading 1
        bits_put_long(bits,
                      (uint64_t{static_cast<uint32_t>(k)} << k) | (u & ((uint64_t{1} << k) - 1)),
                      1 + 30 + k);
    }
    int n = 1;
    while (n < 11 && (static_cast<int64_t>(d) >> (3 * n)) != -1) ++n;
    uint64_t groups = 0;
    for (int g = n - 1; g >= 0; --g) {
        uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(d) >> (3 * g)) & 7;
        groups = (groups << 4) | (value << 1) | (g > 0 ? 1u : 0u);
    }
    bits_put_long(bits, groups, 4 * n);
}

static int32_t search(match_index* index, int32_t i, int32_t end, int32_t window,
                      int32_t* distance) {
    int32_t window_start = i - window < 0 ? 0 : i - window;
    return find_match(index, match_length_weight, i, window_start, end - i, distance,
                      j4r9_match_limits);
}

// The look-ahead: find_match's match at i when it is longer than `than`, else 0.
static int32_t search_longer(match_index* index, int32_t i, int32_t end, int32_t window,
                             int32_t* distance, int32_t than) {
    int32_t window_start = i - window < 0 ? 0 : i - window;
    return find_match_longer(index, match_length_weight, i, window_start, end - i, distance,
                             j4r9_match_limits, than);
}

int32_t j4r9_encode(bit_state* bs, const uint8_t* data, int32_t end, int32_t start,
                    int32_t output_limit, int32_t window) {
    if (start >= end) {
        flush_bits_one(bs);
        return end;
    }
    match_index index; // without its memory every search is the plain scan, with equal results
    match_index_start(&index, data, end);
    int32_t i = start;
    int32_t last_start = start;
    int32_t carried_len = 0; // 0: no look-ahead match carried
    int32_t carried_dist = 0;
    bit_accumulator bits = bits_take(bs); // the stream's bits, kept in registers until the end
    auto past_limit = [&] {
        if (bits_started_bytes(&bits) <= output_limit) return false;
        bits_give_back(bs, &bits);
        match_index_release(&index);
        return true;
    };
    while (i < end) {
        if (past_limit()) return last_start;
        int32_t m = 0;
        int32_t d = 0;
        if (i == 0) {
            m = 0;
        } else if (carried_len > 0) {
            m = carried_len;
            d = carried_dist;
        } else {
            m = search(&index, i, end, window, &d);
            if (m == 0) {
                // A literal, and so are the positions up to the next match: each a token of
                // its own, behind the output limit's test.
                int32_t at = find_next_match(&index, match_length_weight, i + 1, window, &m, &d,
                                             j4r9_match_limits);
                for (; i < at; ++i) {
                    if (past_limit()) return last_start;
                    last_start = i;
                    bits_put(&bits, data[i] | 0x100u, 9); // flag 1 and the byte
                }
                carried_len = m; // the match at `at`, already found (0 at the end)
                carried_dist = d;
                continue;
            }
        }
        carried_len = 0;
        if (m >= 2) {
            // Only a longer match at the next position changes anything.
            int32_t d2 = 0;
            int32_t m2 = search_longer(&index, i + 1, end, window, &d2, m);
            if (m2 > m) {
                m = 0;
                carried_len = m2;
                carried_dist = d2;
            }
        }
        last_start = i;
        if (m == 0) {
            bits_put(&bits, data[i] | 0x100u, 9); // flag 1 and the byte
            i += 1;
        } else {
            i += m;
            put_match(&bits, m, d);
        }
    }
    bits_give_back(bs, &bits);
    match_index_release(&index);
    flush_bits_one(bs);
    return end;
}

} // namespace vandrel
