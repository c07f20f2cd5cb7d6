// The mo7k encoder's cost model and parameter search.
//
// Every cost is the exact number of bits the matching writer emits. The search tries all
// 16 x 2 x 4 combinations of run parameter index p (lit_run_param = p & 3, match_run_param
// = p >> 2), len_variant and len_bias, p outermost and len_bias innermost, each with the
// dist_mask fitted to its len_bias, and keeps the first combination of least body cost.
// The dist_mask is fitted greedily over a histogram of the distance classes of the long
// matches: start with the one width that holds every distance, then add the single width
// that lowers the total distance cost most (the lowest on a tie) until none lowers it.
#pragma once

#include <cstdint>

#include "match/token_pass.h"
#include "mo7k/mo7k_format.h"

namespace vandrel {

// Distance classes 0..31; counter k counts the long matches of class k.
using class_histogram = uint32_t[32];

struct mo7k_params {
    int32_t run_param;   // p, 0..15
    int32_t len_variant; // 0 gamma, 1 short gamma
    int32_t len_bias;    // 0..3
};

// Inline: the parameter search prices every record with them.
constexpr int32_t gamma_bits(int32_t n) {
    return 2 * (31 - __builtin_clz(static_cast<uint32_t>(n))) + 1;
}
constexpr int32_t gamma_short_bits(int32_t n) { return n <= 2 ? 2 : gamma_bits(n - 1); }
constexpr int32_t run_count_bits(int32_t n, int32_t p) {
    int32_t t = run_count_limits[p];
    return n <= t ? n : t + gamma_short_bits(n - t);
}
// dist_mask must have a set bit at or above the class of d (0 otherwise: d has no code).
int32_t distance_bits(int32_t d, uint32_t dist_mask);

// Total distance-code bits of the counted matches under dist_mask (unsigned 32-bit sum).
uint32_t dist_mask_cost(const class_histogram& histogram, uint32_t dist_mask);
// The greedy fit; 0 for an empty histogram.
uint32_t optimise_dist_mask(const class_histogram& histogram);
// The fit for the long matches of the token list under len_bias.
uint32_t choose_dist_mask(const uint8_t* tokens, int32_t len_bias);

// Bits of the body (runs only: no header, no fill) the emission writes for these parameters.
int32_t body_cost(const uint8_t* tokens, int32_t run_param, int32_t len_variant, int32_t len_bias,
                  uint32_t dist_mask);

// The 128-combination search. *best_cost receives the chosen combination's body cost.
// search_parameters sums the cost parts in one walk; search_parameters_plain walks the token
// list for every combination. Both choose the same combination.
// With dist_mask, search_parameters also gives the chosen len_bias's fitted dist_mask, as
// choose_dist_mask would.
mo7k_params search_parameters(const uint8_t* tokens, int32_t* best_cost,
                              uint32_t* dist_mask = nullptr);
mo7k_params search_parameters_plain(const uint8_t* tokens, int32_t* best_cost);
// search_parameters with the walk split at cuts (count of them, the first at the list's start,
// each where a literal record follows a match of 4 bytes or more: see next_run_cut), the parts
// walked at once on up to `threads` threads. The same choice, cost and dist_mask. With
// part_bits (count entries), the bits of each part's runs under the chosen combination: they
// add up to *best_cost (each run lies in one part), so each part's place in the body is known.
// With prepare, prepare(prepare_context, k) runs first on the thread that walks part k (it
// may put the part's records in place); every part is prepared before the function returns.
mo7k_params search_parameters_split(const uint8_t* tokens, const token_cut* cuts, int32_t count,
                                    int32_t threads, int32_t* best_cost, uint32_t* dist_mask,
                                    int64_t* part_bits = nullptr,
                                    void (*prepare)(void*, int32_t) = nullptr,
                                    void* prepare_context = nullptr);

} // namespace vandrel
