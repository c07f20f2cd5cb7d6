// Plain window scan match finder.
//
// Candidates are visited nearest first. Most are dismissed on their first byte, most of the
// rest on the byte at offset L (just past the best match so far) that they would need in
// order to beat it; only then are bytes counted. A candidate that reaches the length cap
// ends the search at once, bypassing the cost test and the limit table.
#include "match/match_finder.h"

namespace vandrel {

const match_limit_table j4r9_match_limits = {-8,          -512,        -32768,      -2097152,
                                             -2147483647, -2147483647, -2147483647, -2147483647,
                                             -2147483647, -2147483647};

const match_limit_table mo7k_match_limits = {-8,          -2048,       -131072,     -16777216,
                                             INT32_MIN,   -2147483647, -2147483647, -2147483647,
                                             -2147483647, -2147483647};

int32_t find_match_scan(const uint8_t* data, int32_t weight, int32_t cur, int32_t window_start,
                        int32_t length_cap, int32_t* distance, const match_limit_table& limits) {
    int32_t best_len = 0;
    int32_t best_cost = 30; // having no match scores 30
    const uint8_t* here = data + cur;
    for (int32_t q = cur - 1; q >= window_start; --q) {
        const uint8_t* cand = data + q;
        if (cand[0] != here[0]) continue;
        if (best_len > 0) {
            int32_t o = best_len;
            while (o >= 1 && cand[o] == here[o]) --o;
            if (o >= 1) continue;
        }
        int32_t i = best_len + 1;
        while (i < length_cap && cand[i] == here[i]) ++i;
        int32_t d = q - cur;
        if (i >= length_cap) {
            *distance = d;
            return length_cap;
        }
        int32_t c = distance_cost(d);
        if (c + weight * (best_len - i) - best_cost < 0 && (i > 10 || d >= limits[i - 1])) {
            best_len = i;
            best_cost = c;
            *distance = d;
        }
    }
    return best_len;
}

} // namespace vandrel
