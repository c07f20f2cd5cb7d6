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
// tracked side by side). Run counts and match lengths are tallied rather than priced one by
// one: a tally priced under each parameter at the end gives the very same sums. A distance
// class histogram per bias gives the fitted dist_mask and its cost. The 128 combinations are then
// compared in the plain search's order, with the same strict comparison, so the same combination
// wins; each total is the very sum the plain walk adds up.
#include <cstdlib>

#include "entry/threads.h"
#include "mo7k/mo7k_cost.h"
#include "mo7k/mo7k_format.h"
#include "mo7k/mo7k_search_sums.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

namespace {

// One past the last count tallied in a or b (0 when none): the tallies are priced only that
// far.
int32_t tally_top(const uint32_t* a, const uint32_t* b, int32_t size = tally_size) {
    int32_t top = size;
    for (; top > 8; top -= 8) { // eight empty counts at a time, then one at a time
        uint32_t any = 0;
        for (int32_t n = top - 8; n < top; ++n) any |= a[n] | b[n];
        if (any != 0) break;
    }
    while (top > 1 && (a[top - 1] | b[top - 1]) == 0) --top;
    return top;
}

// run_count_bits of the tallied counts (below tally_size; 255 bits at most) under each run
// parameter, looked up so that a tally is priced without a branch per count.
struct run_count_bits_table {
    uint8_t bits[4][tally_size];
};

constexpr run_count_bits_table make_run_count_bits() {
    run_count_bits_table t{};
    for (int32_t q = 0; q < 4; ++q)
        for (int32_t n = 1; n < tally_size; ++n)
            t.bits[q][n] = static_cast<uint8_t>(run_count_bits(n, q));
    return t;
}

constexpr run_count_bits_table run_count_bits_below_tally = make_run_count_bits();

// Bits of the runs tallied in tally (plus those of the longer ones) under run parameter q.
int64_t run_bits(const uint32_t* tally, int32_t top, int64_t longer, int32_t q) {
    const uint8_t* price = run_count_bits_below_tally.bits[q];
    uint64_t bits = 0; // counts of a token list: far below 2^32 each, their sum below 2^40
    for (int32_t n = 1; n < top; ++n) bits += uint64_t{tally[n]} * price[n];
    return longer + static_cast<int64_t>(bits);
}

void gather(search_sums* sums, const uint8_t* r, const uint8_t* stop) {
    run_gatherer g = gather_start(sums);
    token_record t;
    while (r != stop) {
        if (is_literal_record(*r)) { // stretches of literals: literals under every bias
            int32_t n = 0;
            r = skip_literals(r, &n);
            gather_literals(&g, n);
            continue;
        }
        r = read_token(r, &t);
        if (t.kind == token_end) break;
        gather_match(&g, t.length, t.distance);
    }
    gather_finish(&g);
}

// Adds the sums of a later part of the list, which begins with a literal run under every bias
// where the earlier part's last match run ended.
void merge(search_sums* into, const search_sums* from) {
    for (int32_t b = 0; b < 4; ++b) {
        bias_runs* s = &into->runs[b];
        const bias_runs* f = &from->runs[b];
        for (int32_t n = 0; n < tally_size; ++n) {
            s->literal_tally[n] += f->literal_tally[n];
            s->match_tally[n] += f->match_tally[n];
        }
        for (int32_t q = 0; q < 4; ++q) {
            s->literal_long[q] += f->literal_long[q];
            s->match_long[q] += f->match_long[q];
        }
        for (int32_t v = 0; v < 2; ++v) into->long_lengths[b][v] += from->long_lengths[b][v];
        for (int32_t k = 0; k < 32; ++k)
            into->classes_by_length[b][k] += from->classes_by_length[b][k];
    }
    into->literal_records += from->literal_records;
    for (int32_t n = 0; n < tally_size; ++n) into->length_tally[n] += from->length_tally[n];
    for (int32_t n = 0; n < shared_tally_size; ++n) {
        into->shared_literal_tally[n] += from->shared_literal_tally[n];
        into->shared_match_tally[n] += from->shared_match_tally[n];
    }
}

// Bits of the runs tallied for all four biases at once, under each run parameter.
struct shared_run_bits {
    int64_t literal[4], match[4];
};

shared_run_bits price_shared_runs(const search_sums* sums) {
    shared_run_bits r;
    const int32_t top =
        tally_top(sums->shared_literal_tally, sums->shared_match_tally, shared_tally_size);
    for (int32_t q = 0; q < 4; ++q) {
        r.literal[q] = run_bits(sums->shared_literal_tally, top, 0, q);
        r.match[q] = run_bits(sums->shared_match_tally, top, 0, q);
    }
    return r;
}

// The 128 combinations priced from the sums, in the plain search's order.
mo7k_params choose(search_sums* sums, int32_t* best_cost, uint32_t* dist_mask) {
    bias_runs* runs = sums->runs;
    const int64_t literal_records = sums->literal_records;
    const uint32_t* length_tally = sums->length_tally;
    const class_histogram* classes_by_length = sums->classes_by_length;
    int64_t(&long_lengths)[4][2] = sums->long_lengths;
    int64_t fixed[4];      // the parts that do not depend on p or v
    int64_t lengths[4][2]; // gamma, short gamma
    int64_t literal_runs[4][4], match_runs[4][4];
    uint32_t masks[4];
    const int32_t length_top = tally_top(length_tally, length_tally);
    const shared_run_bits shared = price_shared_runs(sums);
    for (int32_t b = 0; b < 4; ++b) {
        bias_runs* s = &runs[b];
        const int32_t top = tally_top(s->literal_tally, s->match_tally);
        int64_t literal_bytes = literal_records;
        for (int32_t len = 1; len <= b; ++len) literal_bytes += int64_t{len} * length_tally[len];
        class_histogram classes = {};
        for (int32_t l = b; l < 4; ++l)
            for (int32_t k = 0; k < 32; ++k) classes[k] += classes_by_length[l][k];
        masks[b] = optimise_dist_mask(classes);
        fixed[b] = 8 * literal_bytes + dist_mask_cost(classes, masks[b]);
        lengths[b][0] = long_lengths[b][0];
        lengths[b][1] = long_lengths[b][1];
        for (int32_t len = b + 1; len < length_top; ++len) {
            if (length_tally[len] == 0) continue;
            lengths[b][0] += int64_t{length_tally[len]} * gamma_bits(len - b);
            lengths[b][1] += int64_t{length_tally[len]} * gamma_short_bits(len - b);
        }
        for (int32_t q = 0; q < 4; ++q) {
            literal_runs[b][q] =
                run_bits(s->literal_tally, top, s->literal_long[q], q) + shared.literal[q];
            match_runs[b][q] = run_bits(s->match_tally, top, s->match_long[q], q) + shared.match[q];
        }
    }
    mo7k_params chosen = {0, 0, 0};
    int64_t best = 0x7FFFFFFF;
    for (int32_t p = 0; p < 16; ++p) {
        for (int32_t v = 0; v < 2; ++v) {
            for (int32_t b = 0; b < 4; ++b) {
                int64_t cost =
                    fixed[b] + literal_runs[b][p & 3] + match_runs[b][p >> 2] + lengths[b][v];
                if (cost < best) { // only a strictly smaller cost replaces: first wins ties
                    best = cost;
                    chosen = {p, v, b};
                }
            }
        }
    }
    *best_cost = static_cast<int32_t>(best);
    if (dist_mask != nullptr) *dist_mask = masks[chosen.len_bias];
    return chosen;
}

// The body bits of the runs that sums were gathered from, under the combination `chosen` with
// the dist_mask mask: the sum choose prices for it, from these sums alone.
int64_t part_cost(const search_sums* sums, mo7k_params chosen, uint32_t mask) {
    const int32_t b = chosen.len_bias;
    const int32_t v = chosen.len_variant;
    const bias_runs* s = &sums->runs[b];
    int64_t literal_bytes = sums->literal_records;
    for (int32_t len = 1; len <= b; ++len) literal_bytes += int64_t{len} * sums->length_tally[len];
    class_histogram classes = {};
    for (int32_t l = b; l < 4; ++l)
        for (int32_t k = 0; k < 32; ++k) classes[k] += sums->classes_by_length[l][k];
    int64_t lengths = sums->long_lengths[b][v];
    const int32_t length_top = tally_top(sums->length_tally, sums->length_tally);
    for (int32_t len = b + 1; len < length_top; ++len) {
        if (sums->length_tally[len] == 0) continue;
        lengths += int64_t{sums->length_tally[len]} *
                   (v == 0 ? gamma_bits(len - b) : gamma_short_bits(len - b));
    }
    const int32_t top = tally_top(s->literal_tally, s->match_tally);
    const int32_t p = chosen.run_param;
    const shared_run_bits shared = price_shared_runs(sums);
    return 8 * literal_bytes + dist_mask_cost(classes, mask) +
           run_bits(s->literal_tally, top, s->literal_long[p & 3], p & 3) + shared.literal[p & 3] +
           run_bits(s->match_tally, top, s->match_long[p >> 2], p >> 2) + shared.match[p >> 2] +
           lengths;
}

struct split_search {
    const uint8_t* tokens;
    const token_cut* cuts;
    int32_t count;
    search_sums* sums;
    void (*prepare)(void*, int32_t);
    void* prepare_context;
};

void gather_part(void* context, int32_t k) {
    auto* ss = static_cast<split_search*>(context);
    if (ss->prepare != nullptr) ss->prepare(ss->prepare_context, k);
    const uint8_t* stop = k + 1 < ss->count ? ss->tokens + ss->cuts[k + 1].offset : nullptr;
    gather(&ss->sums[k], ss->tokens + ss->cuts[k].offset, stop);
}

} // namespace

mo7k_params search_parameters_from_sums(search_sums* sums, int32_t* best_cost,
                                        uint32_t* dist_mask) {
    return choose(sums, best_cost, dist_mask);
}

mo7k_params search_parameters(const uint8_t* tokens, int32_t* best_cost, uint32_t* dist_mask) {
    static_assert(sizeof(bias_runs) < 16384, "four of them stay in the first-level cache");
    search_sums sums = {};
    gather(&sums, tokens, nullptr);
    return choose(&sums, best_cost, dist_mask);
}

mo7k_params search_parameters_split(const uint8_t* tokens, const token_cut* cuts, int32_t count,
                                    int32_t threads, int32_t* best_cost, uint32_t* dist_mask,
                                    int64_t* part_bits, void (*prepare)(void*, int32_t),
                                    void* prepare_context) {
    // The parts' sums, and after them their total.
    auto* sums =
        count > 1 ? static_cast<search_sums*>(std::calloc(size_t(count) + 1, sizeof(search_sums)))
                  : nullptr;
    if (sums == nullptr) {
        for (int32_t k = 0; prepare != nullptr && k < count; ++k) prepare(prepare_context, k);
        if (part_bits != nullptr) part_bits[0] = -1; // not known
        return search_parameters(tokens, best_cost, dist_mask);
    }
    split_search ss{tokens, cuts, count, sums, prepare, prepare_context};
    run_tasks(count, threads, gather_part, &ss);
    search_sums* total = &sums[count];
    for (int32_t k = 0; k < count; ++k) merge(total, &sums[k]);
    uint32_t mask = 0;
    mo7k_params chosen = choose(total, best_cost, &mask);
    if (dist_mask != nullptr) *dist_mask = mask;
    for (int32_t k = 0; part_bits != nullptr && k < count; ++k)
        part_bits[k] = part_cost(&sums[k], chosen, mask);
    std::free(sums);
    return chosen;
}

mo7k_params search_parameters_from_parts(search_sums* const* parts, int32_t count,
                                         int32_t* best_cost, uint32_t* dist_mask,
                                         int64_t* part_bits) {
    search_sums total = {};
    for (int32_t k = 0; k < count; ++k) merge(&total, parts[k]);
    uint32_t mask = 0;
    mo7k_params chosen = choose(&total, best_cost, &mask);
    if (dist_mask != nullptr) *dist_mask = mask;
    for (int32_t k = 0; part_bits != nullptr && k < count; ++k)
        part_bits[k] = part_cost(parts[k], chosen, mask);
    return chosen;
}

} // namespace vandrel
