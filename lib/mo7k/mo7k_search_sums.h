// The sums the mo7k parameter search gathers in one walk of a token list (see
// mo7k_separable_cost_search.cpp), and the run tracking that gathers them record by record:
// inline, so that the token pass can gather them as it appends the records.
#pragma once

#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mo7k/mo7k_cost.h"
#include "mo7k/mo7k_format.h"

namespace vandrel {

// Run counts and match lengths below tally_size are tallied and priced once at the end; the
// rarer longer ones are priced as they come.
constexpr int32_t tally_size = 256;
// Runs closed under all four biases at once with one count below this are tallied once for all
// four (see search_sums); longer ones, rarer, by each bias.
constexpr int32_t shared_tally_size = 64;

struct bias_runs {
    // Runs of each count (besides the shared ones of search_sums); counter 0 is never priced
    // (a close before any run counts there).
    uint32_t literal_tally[tally_size];
    uint32_t match_tally[tally_size];
    int64_t literal_long[4]; // run count bits of longer runs under each run parameter
    int64_t match_long[4];
};

// The sums of one walk over the records (all zero before it).
struct search_sums {
    bias_runs runs[4];
    int64_t literal_records;
    // Matches by length: their length codes and, by length 1, 2, 3 or more, their distance
    // classes; under len_bias b the matches of b bytes or fewer are literal bytes instead.
    uint32_t length_tally[tally_size];
    int64_t long_lengths[4][2]; // length bits of matches of tally_size bytes or more
    class_histogram classes_by_length[4];
    // Runs that end under all four biases at once with one count (no short match in them)
    // below shared_tally_size: tallied once here, for every bias; a bias's runs are its own
    // tallies and these.
    uint32_t shared_literal_tally[shared_tally_size];
    uint32_t shared_match_tally[shared_tally_size];
};

// The four biases' run counts side by side, added to at once.
typedef int32_t four_counts __attribute__((vector_size(16)));

// What a match of length 1, 2, 3 or more adds to the run of each bias: a long match counts 1
// in its match run, a short one its bytes in its literal run.
constexpr four_counts run_step[4] = {{1, 1, 1, 1}, {1, 1, 2, 2}, {1, 1, 1, 3}, {1, 1, 1, 1}};

// The runs of the four biases, followed record by record into the sums.
struct run_gatherer {
    search_sums* sums;
    // The run each bias is in: bit b of in_match set for a match run, clear for a literal run.
    // A part begins with a literal run under every bias; its first close, before any run,
    // tallies a count of 0, which is never priced.
    uint32_t in_match;
    four_counts counts;
};

inline run_gatherer gather_start(search_sums* sums) {
    run_gatherer g;
    g.sums = sums;
    g.in_match = 0;
    g.counts = four_counts{0, 0, 0, 0};
    return g;
}

[[gnu::always_inline]] inline void gather_close_one(run_gatherer* g, int32_t b, bool match) {
    int32_t n = g->counts[b];
    bias_runs* s = &g->sums->runs[b];
    if (n < tally_size) {
        ++(match ? s->match_tally : s->literal_tally)[n];
    } else {
        int64_t* longer = match ? s->match_long : s->literal_long;
        for (int32_t q = 0; q < 4; ++q) longer[q] += run_count_bits(n, q);
    }
}

// Lane b all ones where bit b of biases is set, for clearing those counts in one operation (a
// store to one lane followed by a load of all four would stall the next addition).
constexpr four_counts bias_lanes[16] = {
    {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},
    {0, 0, -1, 0},  {-1, 0, -1, 0},  {0, -1, -1, 0},  {-1, -1, -1, 0},
    {0, 0, 0, -1},  {-1, 0, 0, -1},  {0, -1, 0, -1},  {-1, -1, 0, -1},
    {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1},
};

// Ends the runs of the biases in `biases` (a bit each), as in_match says they are; mostly all
// four at once, of one kind, and mostly of one count.
[[gnu::always_inline]] inline void gather_close(run_gatherer* g, uint32_t biases) {
    if (biases == 0xF && (g->in_match == 0 || g->in_match == 0xF)) {
        bool match = g->in_match != 0;
#if defined(__SSE2__)
        const __m128i c = reinterpret_cast<__m128i>(g->counts);
        const int32_t n = _mm_cvtsi128_si32(c);
        // One count in all four lanes: each lane equal to the next one round.
        const bool one =
            _mm_movemask_epi8(_mm_cmpeq_epi32(c, _mm_shuffle_epi32(c, 0x39))) == 0xFFFF;
#else
        const int32_t n = g->counts[0];
        const bool one = n == g->counts[1] && n == g->counts[2] && n == g->counts[3];
#endif
        if (one && n < shared_tally_size) {
            ++(match ? g->sums->shared_match_tally : g->sums->shared_literal_tally)[n];
            g->counts = four_counts{0, 0, 0, 0};
            return;
        }
        gather_close_one(g, 0, match);
        gather_close_one(g, 1, match);
        gather_close_one(g, 2, match);
        gather_close_one(g, 3, match);
        g->counts = four_counts{0, 0, 0, 0};
        return;
    }
    // Lane by lane with fixed lane numbers, so that no count goes through memory.
    const uint32_t m = g->in_match;
    if (biases & 1) gather_close_one(g, 0, m & 1);
    if (biases & 2) gather_close_one(g, 1, (m >> 1) & 1);
    if (biases & 4) gather_close_one(g, 2, (m >> 2) & 1);
    if (biases & 8) gather_close_one(g, 3, (m >> 3) & 1);
    g->counts &= ~bias_lanes[biases];
}

// k literal records: literals under every bias.
[[gnu::always_inline]] inline void gather_literals(run_gatherer* g, int32_t k) {
    if (g->in_match != 0) {
        gather_close(g, g->in_match);
        g->in_match = 0;
    }
    g->counts += k;
    g->sums->literal_records += k;
}

// A match of shape 0 to 3 (length 1, 2, 3, or more).
[[gnu::always_inline]] inline void gather_shaped_match(run_gatherer* g, int32_t len,
                                                       int32_t distance, int32_t shape) {
    search_sums* sums = g->sums;
    ++sums->classes_by_length[shape][distance_class(distance)];
    if (len < tally_size) {
        ++sums->length_tally[len];
    } else {
        for (int32_t b = 0; b < 4; ++b) {
            sums->long_lengths[b][0] += gamma_bits(len - b);
            sums->long_lengths[b][1] += gamma_short_bits(len - b);
        }
    }
    // Under bias b the match is long when b < len: biases 0 to len - 1.
    uint32_t want = (2u << shape) - 1;
    if (want != g->in_match) {
        gather_close(g, want ^ g->in_match);
        g->in_match = want;
    }
    g->counts += run_step[shape];
}

// The matches of 4 bytes or more, most of them, with their shape a constant.
[[gnu::always_inline]] inline void gather_match(run_gatherer* g, int32_t len, int32_t distance) {
    if (len >= 4)
        gather_shaped_match(g, len, distance, 3);
    else
        gather_shaped_match(g, len, distance, len - 1);
}

inline void gather_finish(run_gatherer* g) { gather_close(g, 0xF); }

// The 128 combinations priced from the sums of a whole list, as search_parameters prices them.
mo7k_params search_parameters_from_sums(search_sums* sums, int32_t* best_cost, uint32_t* dist_mask);

// The same from the sums of count parts of a list, in list order, each gathered on its own
// from a place where a literal record follows a match of 4 bytes or more (or from the list's
// start); part_bits (count entries) receives each part's bits under the chosen combination.
mo7k_params search_parameters_from_parts(search_sums* const* parts, int32_t count,
                                         int32_t* best_cost, uint32_t* dist_mask,
                                         int64_t* part_bits);

// build_token_list that also gathers the search's sums of the list it writes into *sums (all
// zero before): search_parameters_from_sums of them is search_parameters of the list.
int32_t build_token_list_gathered(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                                  int32_t window, uint8_t* tokens, search_sums* sums);

} // namespace vandrel
