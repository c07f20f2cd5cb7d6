// The mo7k parameter search from one walk of the token list.
//
// The body cost of a combination is a sum of parts that each depend on one parameter only,
// given len_bias b (which decides the runs):
//   literal bytes, 8 per byte of every literal run               b
//   literal run counts under lit_run_param (p & 3)                b, p & 3
//   match run counts under match_run_param (p >> 2)               b, p >> 2
//   distance codes under the dist_mask fitted for b               b
//   lengths - b in the gamma (v = 0) or short gamma (v = 1) code  b, v
// One walk gathers these sums for all four len_bias values at once (the runs of each bias
// tracked side by side), and a distance class histogram per bias gives the fitted dist_mask
// and its cost. The 128 combinations are then compared in the plain search's order, with
// the same strict comparison, so the same combination wins; each total is the very sum the
// plain walk adds up.
#include "mo7k/mo7k_cost.h"
#include "mo7k/mo7k_format.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

namespace {

// gamma_bits, gamma_short_bits and run_count_bits, here inline: they run for every record.
inline int32_t gamma_len(int32_t n) {
    return 2 * (31 - __builtin_clz(static_cast<uint32_t>(n))) + 1;
}
inline int32_t gamma_short_len(int32_t n) { return n <= 2 ? 2 : gamma_len(n - 1); }
inline int32_t run_count_len(int32_t n, int32_t p) {
    int32_t t = run_count_limits[p];
    return n <= t ? n : t + gamma_short_len(n - t);
}

struct bias_sums {
    int64_t literal_bytes;
    int64_t literal_runs[4]; // run count bits under each run parameter
    int64_t match_runs[4];
    int64_t lengths[2]; // gamma, short gamma
    class_histogram classes;
    int32_t run_kind; // the run being counted: run_end (none yet), run_literal or run_match
    int32_t run_count;
};

void close_run(bias_sums* s) {
    if (s->run_kind == run_literal) {
        for (int32_t q = 0; q < 4; ++q) s->literal_runs[q] += run_count_len(s->run_count, q);
    } else if (s->run_kind == run_match) {
        for (int32_t q = 0; q < 4; ++q) s->match_runs[q] += run_count_len(s->run_count, q);
    }
    s->run_kind = run_end;
    s->run_count = 0;
}

void add_to_run(bias_sums* s, int32_t kind, int32_t count) {
    if (s->run_kind != kind) close_run(s);
    s->run_kind = kind;
    s->run_count += count;
}

} // namespace

mo7k_params search_parameters(const uint8_t* tokens, int32_t* best_cost) {
    bias_sums sums[4] = {};
    token_record t;
    for (const uint8_t* r = tokens;;) {
        if (*r == token_literal) { // a stretch of literal records: literals under every bias
            const uint8_t* from = r;
            while (*r == token_literal) ++r;
            int32_t k = static_cast<int32_t>(r - from);
            for (int32_t b = 0; b < 4; ++b) {
                add_to_run(&sums[b], run_literal, k);
                sums[b].literal_bytes += k;
            }
            continue;
        }
        r = read_token(r, &t);
        if (t.kind == token_end) break;
        for (int32_t b = 0; b < 4; ++b) {
            bias_sums* s = &sums[b];
            if (t.kind == token_literal || t.length <= b) { // a literal or a short match
                add_to_run(s, run_literal, t.length);
                s->literal_bytes += t.length;
            } else {
                add_to_run(s, run_match, 1);
                s->lengths[0] += gamma_len(t.length - b);
                s->lengths[1] += gamma_short_len(t.length - b);
                ++s->classes[distance_class(t.distance)];
            }
        }
    }
    int64_t fixed[4]; // the parts that do not depend on p or v
    for (int32_t b = 0; b < 4; ++b) {
        close_run(&sums[b]);
        uint32_t mask = optimise_dist_mask(sums[b].classes);
        fixed[b] = 8 * sums[b].literal_bytes + dist_mask_cost(sums[b].classes, mask);
    }
    mo7k_params chosen = {0, 0, 0};
    int64_t best = 0x7FFFFFFF;
    for (int32_t p = 0; p < 16; ++p) {
        for (int32_t v = 0; v < 2; ++v) {
            for (int32_t b = 0; b < 4; ++b) {
                const bias_sums& s = sums[b];
                int64_t cost =
                    fixed[b] + s.literal_runs[p & 3] + s.match_runs[p >> 2] + s.lengths[v];
                if (cost < best) { // only a strictly smaller cost replaces: first wins ties
                    best = cost;
                    chosen = {p, v, b};
                }
            }
        }
    }
    *best_cost = static_cast<int32_t>(best);
    return chosen;
}

} // namespace vandrel
