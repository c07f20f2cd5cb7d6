// mo7k encoder by price: a shortest-path parse under the stream's own bit costs, alternated
// with the parameter search until the parameters settle.
//
// For fixed code parameters (dist_mask, len_bias, len_variant, lit_run_param,
// match_run_param) a stream's body costs, per token: a literal 8 bits, a long match its
// distance code plus its length code; and per run its count code, which couples neighbouring
// tokens. The parse is a forward pass over positions with two states at each: "the last token
// was a literal" (inside a literal run) and "the last token was a match" (inside a match run).
// Each state keeps its cheapest cost and the length of the run it is in. Going on in the same
// kind of run costs the growth of that run's count code (run_count_bits(n + 1) -
// run_count_bits(n), 0 to 2 bits, 1 per token for the unary codes); changing kind opens a new
// run (count 1: 1 bit). The run lengths are those of the cheapest path into each state, so the
// price of a run's growth is exact along that path and an estimate against other paths.
//
// The matches come from the long-window finder (long_match_finder.h): at each position the
// longest match per distance class, each tried at every length from the previous one's length
// + 1 (at least len_bias + 1: shorter matches would go out as literal bytes) up to its own;
// lengths beyond the finder's nice length are tried only whole. So every distance that costs
// differently is weighed at every length the position offers.
//
// The prices depend on the parameters, which the parameter search (mo7k_cost.h) chooses for a
// token list, exactly and by the same rules as for mo7k_encode. So the encoder alternates: a
// greedy first token list (the longest match everywhere) gives first parameters; each parse
// under the parameters so far gives a token list and the search gives its exact stream size and
// the parameters for the next parse. The smallest stream seen is kept. A parse prices
// distances beyond the current dist_mask's widest class with that class added at the top, so
// the parse may reach farther than the list before it and the search refits the mask.
//
// The emission is mo7k_encode's (mo7k_compress.h): the stream format is the same.
#include "mo7k/mo7k_compress_optimal.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "bits/bit_stream.h"
#include "match/long_match_finder.h"
#include "mo7k/mo7k_compress.h"
#include "mo7k/mo7k_cost.h"
#include "mo7k/mo7k_format.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

namespace {

struct mo7k_effort {
    long_match_effort finder;
    int32_t parses; // parse and search rounds after the greedy start
};

mo7k_effort effort_of(int32_t level) {
    if (level <= 7) return {{8, 32}, 1};
    if (level == 8) return {{10, 40}, 1};
    return {{12, 48}, 2};
}

uint8_t* put_literal_record(uint8_t* w) {
    *w++ = token_literal;
    return w;
}

uint8_t* put_match_record(uint8_t* w, int32_t length, int32_t distance) {
    uint8_t* kind = w;
    *w++ = token_match;
    uint32_t len = static_cast<uint32_t>(length);
    *w++ = static_cast<uint8_t>(len);
    if (len > 255) {
        *w++ = static_cast<uint8_t>(len >> 8);
        *w++ = static_cast<uint8_t>(len >> 16);
        *w++ = static_cast<uint8_t>(len >> 24);
        *kind = token_match_wide_length;
    }
    uint32_t dist = static_cast<uint32_t>(distance);
    *w++ = static_cast<uint8_t>(dist);
    if (distance < -256) {
        *w++ = static_cast<uint8_t>(dist >> 8);
        *w++ = static_cast<uint8_t>(dist >> 16);
        *w++ = static_cast<uint8_t>(dist >> 24);
        *kind = static_cast<uint8_t>(*kind + 0x43);
    }
    return w;
}

// Stream bits for a token list's chosen parameters: header, body, no fill.
int64_t stream_bits(int32_t body_bits, uint32_t dist_mask) {
    return 9 * int64_t{byte_chain_bytes(dist_mask)} + mo7k_header_fields_bits + body_bits;
}

// The first token list: at each position its longest match when it has 3 bytes or more.
void greedy_tokens(const long_match_table& table, uint8_t* tokens) {
    uint8_t* w = tokens;
    const long_match* lists = table.matches;
    for (int32_t i = 0; i < table.end;) {
        int32_t count = table.counts[i];
        const long_match* at = lists;
        int32_t step = 1;
        if (count > 0 && at[count - 1].length >= 3) {
            step = at[count - 1].length;
            w = put_match_record(w, step, at[count - 1].distance);
        } else {
            w = put_literal_record(w);
        }
        // Skip the lists of the positions covered.
        for (int32_t j = 0; j < step; ++j) lists += table.counts[i + j];
        i += step;
    }
    *w = token_end;
}

// The parse's working record per position 0 .. end: both states side by side, so a
// relaxation touches one place.
struct parse_node {
    uint32_t cost_lit;   // cheapest cost with the last token a literal
    uint32_t cost_match; // ... with the last token a long match
    int32_t match_len;   // the match that reached the match state
    int32_t match_dist;
    // Low 15 bits: the length of the run the state is in, on its path (saturating); bit 15:
    // the state before the token that reached it (0 literal, 1 match).
    uint16_t lit_info;
    uint16_t match_info;
};

constexpr uint32_t unreached = 0xFFFFFFFFu;
constexpr uint16_t run_saturated = 0x7FFF;
constexpr uint16_t from_match_state = 0x8000;
static_assert(sizeof(parse_node) == 20);

// Growth of a run count code from n to n + 1 items, for n up to 32767 (and beyond, as at 32767).
void run_growth_table(int32_t p, uint8_t* growth) {
    for (int32_t n = 1; n <= run_saturated; ++n)
        growth[n] = static_cast<uint8_t>(run_count_bits(n + 1, p) - run_count_bits(n, p));
    growth[0] = 1; // opening a run
}

inline uint32_t length_code_bits(int32_t n, int32_t len_variant) {
    uint32_t u = static_cast<uint32_t>(n);
    if (len_variant == 1) {
        if (u <= 2) return 2;
        u -= 1;
    }
    return 2 * (31 - __builtin_clz(u)) + 1;
}

// One parse under these parameters; writes its token list. dist_mask is the one the prices use.
void parse(const uint8_t* /*data*/, const long_match_table& table, int32_t nice, mo7k_params prm,
           uint32_t dist_mask, parse_node* s, const uint8_t* lit_growth,
           const uint8_t* match_growth, uint8_t* tokens) {
    int32_t end = table.end;
    int32_t b = prm.len_bias;
    int32_t v = prm.len_variant;
    // Distance prices by class, the widest class of the buffer added above the mask's top.
    int32_t top_class = end > 1 ? 31 - __builtin_clz(static_cast<uint32_t>(end)) : 0;
    uint32_t mask = dist_mask;
    if (mask == 0 || (31 - __builtin_clz(mask)) < top_class) mask |= 1u << top_class;
    uint32_t class_price[32];
    for (int32_t c = 0; c < 31; ++c) { // the farthest distance of each class
        int32_t bits = distance_bits(static_cast<int32_t>(-(int64_t{2} << c)), mask);
        class_price[c] = bits == 0 ? unreached / 4 : static_cast<uint32_t>(bits);
    }
    class_price[31] = unreached / 4; // no 32-bit distance has class 31
    for (int32_t i = 0; i <= end; ++i) {
        s[i].cost_lit = unreached;
        s[i].cost_match = unreached;
    }
    s[0].cost_match = 0; // the start: the first literal opens a run
    s[0].match_info = 0;
    const long_match* lists = table.matches;
    for (int32_t i = 0; i < end; ++i) {
        uint32_t cl = s[i].cost_lit;
        uint32_t cm = s[i].cost_match;
        // A literal.
        {
            uint32_t via_lit =
                cl == unreached ? unreached : cl + 8 + lit_growth[s[i].lit_info & run_saturated];
            uint32_t via_match = cm == unreached ? unreached : cm + 8 + 1;
            if (via_lit <= via_match) {
                s[i + 1].cost_lit = via_lit;
                uint16_t r = s[i].lit_info & run_saturated;
                s[i + 1].lit_info = r == run_saturated ? r : static_cast<uint16_t>(r + 1);
            } else {
                s[i + 1].cost_lit = via_match;
                s[i + 1].lit_info = from_match_state | 1;
            }
        }
        int32_t count = table.counts[i];
        if (count == 0 || i == 0) {
            lists += count;
            continue;
        }
        // The matches: whichever state is cheaper to go on from.
        uint32_t via_lit = cl == unreached ? unreached : cl + 1;
        uint32_t via_match =
            cm == unreached ? unreached : cm + match_growth[s[i].match_info & run_saturated];
        uint32_t base;
        uint16_t info; // of the match state reached
        if (via_lit <= via_match) {
            base = via_lit;
            info = 1;
        } else {
            base = via_match;
            uint16_t r = s[i].match_info & run_saturated;
            info = from_match_state | (r == run_saturated ? r : static_cast<uint16_t>(r + 1));
        }
        int32_t from_len = b + 1;
        for (int32_t k = 0; k < count; ++k) {
            const long_match& m = lists[k];
            if (m.length <= b) continue;
            uint32_t c0 = base + class_price[distance_class(m.distance)];
            int32_t top = m.length < nice ? m.length : nice;
            auto offer = [&](int32_t len) {
                uint32_t c = c0 + length_code_bits(len - b, v);
                if (c < s[i + len].cost_match) {
                    s[i + len].cost_match = c;
                    s[i + len].match_info = info;
                    s[i + len].match_len = len;
                    s[i + len].match_dist = m.distance;
                }
            };
            for (int32_t len = from_len; len <= top; ++len) offer(len);
            if (m.length > top) offer(m.length);
            from_len = m.length + 1;
        }
        lists += count;
    }
    // Back from the end; the token starting at each position goes into cost_lit's slot
    // (-1 for a literal, else the match length; the distance stays at the match's end).
    // (the slot's cost_lit is no longer needed once the path is read)
    int32_t state = s[end].cost_lit <= s[end].cost_match ? 0 : 1;
    for (int32_t j = end; j > 0;) {
        if (state == 0) {
            state = s[j].lit_info >> 15;
            s[j - 1].cost_lit = unreached; // a literal
            j -= 1;
        } else {
            int32_t len = s[j].match_len;
            state = s[j].match_info >> 15;
            s[j - len].cost_lit = static_cast<uint32_t>(len);
            j -= len;
        }
    }
    uint8_t* w = tokens;
    for (int32_t i = 0; i < end;) {
        if (s[i].cost_lit == unreached) {
            w = put_literal_record(w);
            i += 1;
        } else {
            int32_t len = static_cast<int32_t>(s[i].cost_lit);
            w = put_match_record(w, len, s[i + len].match_dist);
            i += len;
        }
    }
    *w = token_end;
}

} // namespace

int32_t mo7k_encode_optimal(bit_state* bs, const uint8_t* data, int32_t end, int32_t level,
                            int32_t capacity, int* status) {
    *status = 0;
    if (end > token_list_max_input) {
        *status = 3;
        return end;
    }
    mo7k_effort effort = effort_of(level);
    size_t token_room = 3 * static_cast<size_t>(end) + 16;
    uint8_t* best_tokens = static_cast<uint8_t*>(std::malloc(token_room));
    uint8_t* tokens = static_cast<uint8_t*>(std::malloc(token_room));
    uint8_t* growth = static_cast<uint8_t*>(std::malloc(2 * (run_saturated + 1)));
    long_match_table table{};
    parse_node* s = nullptr;
    bool ok =
        best_tokens && tokens && growth && find_long_matches(data, end, effort.finder, &table);
    if (ok && end > 0) {
        s = static_cast<parse_node*>(
            std::malloc(sizeof(parse_node) * (static_cast<size_t>(end) + 1)));
        ok = s != nullptr;
    }
    if (!ok) {
        *status = 5;
    } else {
        greedy_tokens(table, best_tokens);
        int32_t body = 0;
        uint32_t mask = 0;
        mo7k_params params = search_parameters(best_tokens, &body, &mask);
        int64_t best_bits = stream_bits(body, mask);
        mo7k_params best_params = params;
        uint32_t best_mask = mask;
        for (int32_t round = 0; round < effort.parses && end > 0; ++round) {
            run_growth_table(params.run_param & 3, growth);
            run_growth_table(params.run_param >> 2, growth + run_saturated + 1);
            uint32_t priced_mask = mask;
            parse(data, table, effort.finder.nice_length, params, priced_mask, s, growth,
                  growth + run_saturated + 1, tokens);
            mo7k_params next = search_parameters(tokens, &body, &mask);
            int64_t bits = stream_bits(body, mask);
            // Parameters and mask as priced: the next parse would be this one again.
            bool settled = next.run_param == params.run_param &&
                           next.len_variant == params.len_variant &&
                           next.len_bias == params.len_bias && mask == priced_mask;
            params = next;
            if (bits < best_bits) {
                best_bits = bits;
                best_params = next;
                best_mask = mask;
                std::swap(tokens, best_tokens);
            }
            if (settled) break;
        }
        release_long_matches(&table);
        int64_t stream_bytes = (best_bits + 7) / 8;
        if (stream_bytes > capacity - int64_t{bs->pos}) {
            *status = 3;
        } else {
            mo7k_emit(bs, data, 0, best_tokens, best_params, best_mask);
            flush_bits_zero(bs);
        }
    }
    release_long_matches(&table);
    std::free(s);
    std::free(best_tokens);
    std::free(tokens);
    std::free(growth);
    return end;
}

} // namespace vandrel
