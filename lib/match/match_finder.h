// The match search both encoders share.
//
// find_match weighs a longer match against a farther distance at a fixed rate (the length
// weight, in distance-cost units per byte) and bars short matches that reach too far back
// through a per-length limit table. Its results are the contract: any faster search must
// return exactly what the plain window scan returns.
#pragma once

#include <cstdint>

namespace vandrel {

inline constexpr int32_t match_window = 0x8000;
inline constexpr int32_t match_length_weight = 12;

// Entry n - 1 is the farthest (most negative) distance allowed for a match of exactly n
// bytes; matches longer than 10 bytes have no limit.
using match_limit_table = int32_t[10];
extern const match_limit_table j4r9_match_limits;
extern const match_limit_table mo7k_match_limits;

// 0 for -1; otherwise the highest 0 bit of d below bit 30, or 30 when bit 30 is 0.
// For -2^30 <= d <= -2 this is floor(log2(-d - 1)).
inline int32_t distance_cost(int32_t d) {
    if (d == -1) return 0;
    uint32_t inv = ~static_cast<uint32_t>(d);
    int32_t high = 31 - __builtin_clz(inv);
    return high > 30 ? 30 : high;
}

// The plain scan: every candidate from cur - 1 down to window_start, nearest first.
// Returns the chosen length (0 for none) and sets *distance only when it is above 0.
// Reads no byte below window_start nor at or beyond cur + length_cap.
int32_t find_match_scan(const uint8_t* data, int32_t weight, int32_t cur, int32_t window_start,
                        int32_t length_cap, int32_t* distance, const match_limit_table& limits);

// The search the encoders call; same results as find_match_scan.
int32_t find_match(const uint8_t* data, int32_t weight, int32_t cur, int32_t window_start,
                   int32_t length_cap, int32_t* distance, const match_limit_table& limits);

} // namespace vandrel
