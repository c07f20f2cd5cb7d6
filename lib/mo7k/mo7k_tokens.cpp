// The mo7k token pass (record layout and readers of the token list in mo7k_tokens.h).
//
// At each position the match find_match proposes is taken unless the next position offers a
// strictly longer one; then the current byte becomes a literal and the longer match, already
// found, is carried to the next position instead of searching it again. Position 0 is always
// a literal, and a match of length 1 is recorded at once, without look-ahead. Consecutive
// literals go into one stretch record as far as it holds them. The encoder's
// single pass also gathers the parameter search's sums as it appends the records, instead of
// walking the list for them afterwards.
#include "mo7k/mo7k_tokens.h"

#include "match/match_finder.h"
#include "mo7k/mo7k_search_sums.h"

namespace vandrel {

// The token pass; gather, when not null, follows the records as they are appended.
template <bool gathering>
static int32_t token_pass(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                          int32_t window, uint8_t* tokens, run_gatherer* gather_at) {
    // The gatherer as a local whose address stays here, so that its counts stay in registers
    // across the record stores (a byte store may alias anything reached through a pointer).
    run_gatherer g{};
    run_gatherer* gather = &g;
    if constexpr (gathering) g = *gather_at;
    match_index index; // without its memory every search is the plain scan, with equal results
    match_index_start(&index, data, end);
    match_pass searches; // every search of the pass: the window before it, the rest as its cap
    match_pass_start(&searches, &index, weight, window, mo7k_match_limits);
    uint8_t* w = tokens;
    uint8_t* open = nullptr; // the stretch record the last literals went into, if that is the last
    int32_t carried_length = -1; // none carried
    int32_t carried_distance = 0;
    int32_t i = start;
    if (i == 0 && i < end) { // nothing lies before the first byte: a literal
        if constexpr (gathering) gather_literals(gather, 1);
        w = put_literal(w, &open);
        i = 1;
    }
    while (i < end) {
        int32_t m = 0;
        int32_t d = 0;
        if (carried_length >= 0) {
            m = carried_length;
            d = carried_distance;
        } else {
            int32_t found_distance = 0;
            m = pass_find_match(&searches, i, &found_distance);
            d = found_distance;
            if (m == 0) {
                // A literal, and so are the positions up to the next match. (The next match
                // comes back through locals of its own: m's address kept out of the calls
                // lets it stay in a register.)
                int32_t next_length = 0, next_distance = 0;
                int32_t at = pass_next_match(&searches, i + 1, &next_length, &next_distance);
                m = next_length;
                d = next_distance;
                if (at > i) {
                    if constexpr (gathering) gather_literals(gather, at - i);
                    w = put_literals(w, &open, at - i);
                    i = at;
                }
                if (i == end) break;
            }
        }
        carried_length = -1;
        if (m >= 2) {
            // Only a longer match at the next position changes anything.
            int32_t longer = pass_match_longer(&searches, i + 1, &carried_distance, m);
            if (longer > m) {
                carried_length = longer;
                m = 0; // the next position's match wins
            }
        }
        if (m == 0) {
            if constexpr (gathering) gather_literals(gather, 1);
            w = put_literal(w, &open);
            ++i;
        } else {
            if constexpr (gathering) gather_match(gather, m, d);
            i += m; // nothing is carried past a match
            w = put_match_record(w, m, d);
            open = nullptr;
        }
    }
    match_index_release(&index);
    if constexpr (gathering) {
        gather_finish(gather);
        *gather_at = g;
    }
    *w++ = token_end;
    return static_cast<int32_t>(w - tokens);
}

int32_t build_token_list(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                         int32_t window, uint8_t* tokens) {
    return token_pass<false>(weight, data, end, start, window, tokens, nullptr);
}

int32_t build_token_list_gathered(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                                  int32_t window, uint8_t* tokens, search_sums* sums) {
    run_gatherer gather = gather_start(sums);
    return token_pass<true>(weight, data, end, start, window, tokens, &gather);
}

} // namespace vandrel
