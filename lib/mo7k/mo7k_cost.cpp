// Cost model and parameter search of the mo7k encoder (see mo7k_cost.h).
//
// These are the plain forms: every combination of search_parameters_plain walks the token list
// afresh for its dist_mask and its body cost. The encoder's search_parameters
// (mo7k_separable_cost_search.cpp) must choose exactly the same parameters.
#include "mo7k/mo7k_cost.h"

#include "mo7k/mo7k_format.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

// Set bits of x, counted in registers: built for no particular processor, the compiler's own
// count is a call into its runtime, and the distance-mask search asks it thousands of times.
static inline int32_t bit_count(uint32_t x) {
    x = x - ((x >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int32_t>((x * 0x01010101u) >> 24);
}

// Bits of the distance code of every distance of class c under dist_mask.
static int32_t class_bits(int32_t c, uint32_t dist_mask) {
    uint32_t allowed = dist_mask & ~((1u << c) - 1);
    if (allowed == 0) return 0; // no width holds the class
    int32_t j0 = __builtin_ctz(allowed);
    int32_t separators_below = bit_count(dist_mask & ((1u << j0) - 1));
    int32_t wider = (dist_mask >> j0 >> 1) != 0 ? 1 : 0;
    return j0 + 1 + separators_below + wider;
}

int32_t distance_bits(int32_t d, uint32_t dist_mask) {
    return class_bits(distance_class(d), dist_mask);
}

uint32_t dist_mask_cost(const class_histogram& histogram, uint32_t dist_mask) {
    uint32_t cost = 0;
    for (int32_t k = 0; k < 32; ++k)
        if (histogram[k] != 0)
            cost += histogram[k] * static_cast<uint32_t>(class_bits(k, dist_mask));
    return cost;
}

// The greedy fit with each trial priced from the step's cost instead of summed afresh. Adding
// width k (not in the mask M, below its top width) to M changes only two kinds of class:
//   - a class above k keeps its width and gains the separator of k: one bit more;
//   - a class c with P < c <= k (P the highest width of M below k, or -1), coded so far at
//     J = M's lowest width above k, moves down to k: from J + 1 + S + w_J bits to
//     k + 1 + S + 1 (S the widths of M below k, w_J 1 when M has a width above J), that is
//     k + 1 - J - w_J bits each;
// classes at or below P keep their code. With the counters' prefix sums each trial is a few
// operations, and each total the very sum dist_mask_cost gives, as long as no total can pass
// 2^32 (at most 64 bits a distance): beyond that the sums are made one by one.
uint32_t optimise_dist_mask(const class_histogram& histogram) {
    int32_t top = -1;
    uint64_t below[33]; // below[x]: the counters of the classes below x
    below[0] = 0;
    for (int32_t k = 0; k < 32; ++k) {
        if (histogram[k] != 0) top = k;
        below[k + 1] = below[k] + histogram[k];
    }
    if (top < 0) return 0;
    uint32_t mask = 1u << top; // one width that holds every distance
    uint32_t cost = dist_mask_cost(histogram, mask);
    const bool exact = below[32] < (uint64_t{1} << 26);
    for (;;) {
        uint32_t best = cost;
        int32_t pick = -1;
        int32_t p = -1; // M's highest width below k
        for (int32_t k = 0; k < top; ++k) {
            if (mask & (1u << k)) {
                p = k;
                continue;
            }
            uint32_t c = 0;
            if (exact) {
                int32_t j = __builtin_ctz(mask >> k) + k; // M's lowest width above k
                int64_t wider = (mask >> j) > 1 ? 1 : 0;
                int64_t moved = static_cast<int64_t>(below[k + 1] - below[p + 1]);
                int64_t above = static_cast<int64_t>(below[32] - below[k + 1]);
                c = static_cast<uint32_t>(int64_t{cost} + above + moved * (k + 1 - j - wider));
            } else {
                c = dist_mask_cost(histogram, mask | (1u << k));
            }
            if (c < best) {
                best = c;
                pick = k;
            }
        }
        if (pick < 0) return mask; // no single width lowers the cost
        mask |= 1u << pick;
        cost = best;
    }
}

uint32_t choose_dist_mask(const uint8_t* tokens, int32_t len_bias) {
    class_histogram histogram = {};
    token_record t;
    for (const uint8_t* r = tokens;;) {
        r = read_token(r, &t);
        if (t.kind == token_end) break;
        if (t.kind != token_literal && t.length > len_bias) ++histogram[distance_class(t.distance)];
    }
    return optimise_dist_mask(histogram);
}

int32_t body_cost(const uint8_t* tokens, int32_t run_param, int32_t len_variant, int32_t len_bias,
                  uint32_t dist_mask) {
    int32_t cost = 0;
    const uint8_t* r = tokens;
    token_record t;
    for (;;) {
        int32_t n = 0;
        if (measure_run(r, len_bias, &n) == run_end) break;
        cost += run_count_bits(n, run_param & 3);
        for (int32_t bytes = 0; bytes < n; bytes += t.length) {
            r = read_token(r, &t);
            cost += 8 * t.length; // a literal, or the bytes a short match covers
        }
        int32_t m = 0;
        if (measure_run(r, len_bias, &m) == run_end) break;
        cost += run_count_bits(m, run_param >> 2);
        for (int32_t k = 0; k < m; ++k) {
            r = read_token(r, &t);
            cost += distance_bits(t.distance, dist_mask);
            int32_t coded = t.length - len_bias;
            cost += len_variant == 0 ? gamma_bits(coded) : gamma_short_bits(coded);
        }
    }
    return cost;
}

mo7k_params search_parameters_plain(const uint8_t* tokens, int32_t* best_cost) {
    mo7k_params chosen = {0, 0, 0};
    int32_t best = 0x7FFFFFFF;
    for (int32_t p = 0; p < 16; ++p) {
        for (int32_t v = 0; v < 2; ++v) {
            for (int32_t b = 0; b < 4; ++b) {
                uint32_t mask = choose_dist_mask(tokens, b);
                int32_t cost = body_cost(tokens, p, v, b, mask);
                if (cost < best) { // only a strictly smaller cost replaces: first wins ties
                    best = cost;
                    chosen = {p, v, b};
                }
            }
        }
    }
    *best_cost = best;
    return chosen;
}

} // namespace vandrel
