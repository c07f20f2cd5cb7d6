// j4r9 encoder by shortest path: the tokens that make the shortest stream for the matches found.
//
// The stream's cost is a sum over tokens of fixed bit counts: a literal 9 bits, a match 1 + its
// length code (2, 6, 14, 30 or 30 + k bits) + 4 bits per distance group. So the shortest stream
// is the cheapest path from position 0 to the end in the graph whose edges are the literal at
// each position (1 byte on) and every match the position offers (length L on). One forward pass
// over the positions keeps the cheapest cost of reaching each one and the token that reached
// it; the path is then read back from the end.
//
// The matches come from the long-window finder (long_match_finder.h): at each position the
// longest match it found per distance class, each usable at every length from the previous
// one's length + 1 up to its own (a shorter length at the same distance is a match too), so the
// parse weighs every length the position offers at each distance that costs differently, from
// 1 byte at the nearest 8 positions to the first byte of the input. Lengths beyond the finder's
// nice length are tried only whole.
//
// The output limit is watched as in j4r9_encode: before each token, a stream already longer than
// the limit (a started byte counted whole) stops the encoder, unclosed, with the index where
// the last token written began.
#include <cstdlib>

#include "bits/bit_stream.h"
#include "j4r9/j4r9.h"
#include "match/long_match_finder.h"

namespace vandrel {

namespace {

struct j4r9_effort {
    long_match_effort finder;
};

j4r9_effort effort_of(int32_t level) {
    if (level <= 7) return {{8, 32}};
    if (level == 8) return {{16, 64}};
    return {{24, 96}};
}

inline int32_t length_bits(int32_t m) {
    if (m <= 3) return 2;
    if (m <= 18) return 6;
    if (m <= 273) return 14;
    if (m <= 65535) return 30;
    return 30 + (31 - __builtin_clz(static_cast<uint32_t>(m)));
}

inline int32_t distance_groups(int32_t d) {
    int32_t n = 1;
    while (n < 11 && (static_cast<int64_t>(d) >> (3 * n)) != -1) ++n;
    return n;
}

// The flag bit 0, the length code of m and the distance groups of d.
void write_match(bit_accumulator* bits, int32_t m, int32_t d) {
    uint64_t u = static_cast<uint32_t>(m);
    if (m <= 3) {
        bits_put(bits, u, 1 + 2);
    } else if (m <= 18) {
        bits_put(bits, u - 3, 1 + 6);
    } else if (m <= 273) {
        bits_put(bits, u - 18, 1 + 14);
    } else if (m <= 65535) {
        bits_put(bits, u, 1 + 30);
    } else {
        int k = 31 - __builtin_clz(static_cast<uint32_t>(m));
        bits_put_long(bits,
                      (uint64_t{static_cast<uint32_t>(k)} << k) | (u & ((uint64_t{1} << k) - 1)),
                      1 + 30 + k);
    }
    int32_t n = distance_groups(d);
    uint64_t groups = 0;
    for (int32_t g = n - 1; g >= 0; --g) {
        uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(d) >> (3 * g)) & 7;
        groups = (groups << 4) | (value << 1) | (g > 0 ? 1u : 0u);
    }
    bits_put_long(bits, groups, 4 * n);
}

} // namespace

int32_t j4r9_encode_optimal(bit_state* bs, const uint8_t* data, int32_t end, int32_t output_limit,
                            int32_t level, int* status) {
    *status = 0;
    if (end <= 0) {
        flush_bits_one(bs);
        return end;
    }
    long_match_table table;
    if (!find_long_matches(data, end, effort_of(level).finder, &table)) {
        *status = 5;
        return 0;
    }
    int32_t nice = effort_of(level).finder.nice_length;
    size_t slots = static_cast<size_t>(end) + 1;
    // cost: bits to reach each position; its slot later holds the length of the token that
    // starts there on the chosen path. arrival_*: the token that reached the position.
    uint32_t* cost = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * slots));
    int32_t* arrival_len = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * slots));
    int32_t* arrival_dist = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * slots));
    if (cost == nullptr || arrival_len == nullptr || arrival_dist == nullptr) {
        std::free(cost);
        std::free(arrival_len);
        std::free(arrival_dist);
        release_long_matches(&table);
        *status = 5;
        return 0;
    }
    for (size_t i = 1; i < slots; ++i) cost[i] = UINT32_MAX;
    cost[0] = 0;
    const long_match* lists = table.matches;
    for (int32_t i = 0; i < end; ++i) {
        uint32_t here = cost[i];
        if (here + 9 < cost[i + 1]) {
            cost[i + 1] = here + 9;
            arrival_len[i + 1] = 1;
            arrival_dist[i + 1] = 0;
        }
        int32_t count = table.counts[i];
        int32_t from = 1;
        for (int32_t k = 0; k < count; ++k) {
            const long_match& m = lists[k];
            uint32_t base = here + 1 + 4 * static_cast<uint32_t>(distance_groups(m.distance));
            int32_t top = m.length < nice ? m.length : nice;
            for (int32_t len = from; len <= top; ++len) {
                uint32_t c = base + static_cast<uint32_t>(length_bits(len));
                if (c < cost[i + len]) {
                    cost[i + len] = c;
                    arrival_len[i + len] = len;
                    arrival_dist[i + len] = m.distance;
                }
            }
            if (m.length > top) {
                uint32_t c = base + static_cast<uint32_t>(length_bits(m.length));
                if (c < cost[i + m.length]) {
                    cost[i + m.length] = c;
                    arrival_len[i + m.length] = m.length;
                    arrival_dist[i + m.length] = m.distance;
                }
            }
            from = m.length + 1;
        }
        lists += count;
    }
    release_long_matches(&table);

    // The path, read back from the end: cost[start of a token] = its length.
    int32_t* step = reinterpret_cast<int32_t*>(cost);
    for (int32_t j = end; j > 0; j -= arrival_len[j]) step[j - arrival_len[j]] = arrival_len[j];

    bit_accumulator bits = bits_take(bs);
    int32_t result = end;
    bool stopped = false;
    int32_t last_start = 0;
    for (int32_t i = 0; i < end;) {
        if (bits_started_bytes(&bits) > output_limit) {
            result = last_start;
            stopped = true;
            break;
        }
        last_start = i;
        int32_t len = step[i];
        if (arrival_dist[i + len] == 0)
            bits_put(&bits, data[i] | 0x100u, 9); // flag 1 and the byte
        else
            write_match(&bits, len, arrival_dist[i + len]);
        i += len;
    }
    bits_give_back(bs, &bits);
    if (!stopped) flush_bits_one(bs);
    std::free(cost);
    std::free(arrival_len);
    std::free(arrival_dist);
    return result;
}

} // namespace vandrel
