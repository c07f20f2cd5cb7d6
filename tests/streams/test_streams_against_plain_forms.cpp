// Both encoders against their plain forms on generated data: the j4r9 stream and the mo7k
// token list and stream must be byte for byte what the plain window scan and the plain
// 128-walk parameter search give. The plain encoders are written out here, step by step.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"
#include "match/match_finder.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_compress.h"
#include "mo7k/mo7k_cost.h"
#include "mo7k/mo7k_format.h"
#include "mo7k/mo7k_search_sums.h"
#include "mo7k/mo7k_tokens.h"
#include "test_rng.h"
#include "test_token_lists.h"

// The bit state this program's conversions use, one at a time.
static vandrel::bit_state tbs;

using namespace vandrel;

namespace {

using bytes = std::vector<uint8_t>;

// Text-like words, runs, periodic stretches and near-repeats of earlier stretches, mixed.
bytes mixed(size_t n, uint64_t seed) {
    // The first row of cases is drawn from r, so a seed settles the bytes. Cases 0 to 3 add words,
    // a run, a periodic stretch or a near-repeat; the other two draws of six fall to the default
    // case and add noise, which keeps literals in the mix.
    static const char* const vocabulary[] = {"the ",    "then ", "a ",      "and ", "match ",
                                             "window ", "\n",    "inside ", "de "};
    rng r{seed};
    bytes v;
    while (v.size() < n) {
        switch (r.below(6)) {
        case 0:
            for (int k = 0; k < 20; ++k) {
                std::string w = vocabulary[r.below(9)];
                v.insert(v.end(), w.begin(), w.end());
            }
            break;
        case 1:
            // One run in eight on average may reach 70000 bytes, past what 16 bits of length can
            // hold; the others stay at 200 or less. Only three byte values are used, so separate
            // runs often match each other.
            v.insert(v.end(), 1 + r.below(r.below(8) == 0 ? 70000 : 200), r.below(3));
            break;
        case 2: {
            // p is the period: half the time 1 to 8, otherwise up to 3000. Each byte copies the
            // one p places back, and 7 stands in until p bytes exist, so the stretch can also
            // start in an empty buffer.
            size_t p = 1 + r.below(r.below(2) ? 8 : 3000), len = 1 + r.below(4000);
            for (size_t k = 0; k < len; ++k) v.push_back(v.size() >= p ? v[v.size() - p] : 7);
            break;
        }
        case 3:
            // The size check keeps the bound passed to r.below above zero.
            if (v.size() > 10) {
                // The source starts 1 to 40000 bytes before the end. With 11 bytes in v the draw
                // is 0 to 9, so from lies between 10 and 1.
                size_t from =
                    v.size() - 1 -
                    r.below(static_cast<uint32_t>(v.size() - 1 < 40000 ? v.size() - 1 : 40000));
                size_t len = 1 + r.below(300);
                // v grows by one byte per step, so from + k stays inside it even when len is
                // longer than the distance to the end; the copy then repeats bytes it has just
                // added. About one byte in 50 is replaced, which cuts long matches into shorter
                // ones.
                for (size_t k = 0; k < len; ++k)
                    v.push_back(r.below(50) == 0 ? static_cast<uint8_t>(r.next()) : v[from + k]);
            }
            break;
        default:
            for (uint32_t k = r.below(600); k > 0; --k) v.push_back(static_cast<uint8_t>(r.next()));
        }
    }
    // The last piece may run past n, so the surplus is cut off here.
    v.resize(n);
    return v;
}

// Searches for a match at i without any state kept between calls, unlike an encoder's running
// search. The window start is clamped at 0 near the beginning, and end - i keeps a match from
// running past the data. i must be below data.size().
int32_t plain_search(const bytes& data, int32_t i, const match_limit_table& limits,
                     int32_t* distance) {
    int32_t end = static_cast<int32_t>(data.size());
    int32_t window_start = i - match_window < 0 ? 0 : i - match_window;
    return find_match_scan(data.data(), match_length_weight, i, window_start, end - i, distance,
                           limits);
}

// One step of the token pass. A match's distance is negative, counted from the current position,
// so -1 is the byte just before.
struct decision {
    int32_t length; // 0 for a literal
    int32_t distance;
    bool operator==(const decision&) const = default;
};

// The token pass both encoders share: greedy with one position of look-ahead.
std::vector<decision> plain_decisions(const bytes& data, const match_limit_table& limits) {
    std::vector<decision> out;
    int32_t end = static_cast<int32_t>(data.size());
    // A length of -1 means that nothing is carried. It can't be confused with a real result,
    // because a carried match is longer than one of at least 2.
    decision carried = {-1, 0};
    for (int32_t i = 0; i < end;) {
        decision m = {0, 0};
        // Position 0 has nothing before it to copy from, so m stays a literal.
        if (i == 0) {
        } else if (carried.length >= 0) {
            m = carried;
        } else {
            m.length = plain_search(data, i, limits, &m.distance);
        }
        // Cleared once it has been used and before the look-ahead, which may set it again for the
        // next position.
        carried = {-1, 0};
        // With length 3 at i and 5 at i + 1, position i becomes a literal and the 5 is carried. At
        // i + 1 the carried match is itself held against i + 2, so a chain of growing matches
        // gives several literals in a row. A tie keeps the earlier match.
        if (m.length >= 2) {
            decision next = {0, 0};
            next.length = plain_search(data, i + 1, limits, &next.distance);
            if (next.length > m.length) {
                carried = next;
                m = {0, 0};
            }
        }
        out.push_back(m);
        // A literal has length 0 but covers one byte; without this case the loop would stand
        // still.
        i += m.length == 0 ? 1 : m.length;
    }
    return out;
}

bytes plain_j4r9(const bytes& data) {
    bytes out(2 * data.size() + 16);
    // tbs is shared by the encoders in these tests, so a stream has to be finished and its size
    // taken before the next bits_start_write. The third argument of put_bits is the highest bit to
    // write: 0x100 writes nine bits, 0x1 one.
    bits_start_write(&tbs, out.data());
    size_t i = 0;
    for (decision m : plain_decisions(data, j4r9_match_limits)) {
        if (m.length == 0) {
            put_bits(&tbs, data[i++] | 0x100u, 0x100); // flag 1 and the byte
            continue;
        }
        i += static_cast<size_t>(m.length);
        put_bits(&tbs, 0, 0x1);
        uint32_t u = static_cast<uint32_t>(m.length);
        // Each wider form starts with the narrower field all zero, which tells a reader to go on.
        // Lengths 2 and 3 take two bits; 4 to 18 take 00 and four bits holding 1 to 15; 19 to 273
        // take six zeros and eight bits holding 1 to 255; above that come fourteen zeros and
        // sixteen bits.
        if (u <= 3) {
            put_bits(&tbs, u, 0x2);
        } else if (u <= 18) {
            put_bits(&tbs, u - 3, 0x20);
        } else if (u <= 273) {
            put_bits(&tbs, u - 18, 0x2000);
        } else if (u <= 65535) {
            put_bits(&tbs, u, 0x20000000);
        } else {
            // Here the sixteen bits hold k, the place of the highest set bit, followed by the k
            // bits below it. Length 70000 gives k = 16 and then 70000 - 65536 = 4464 in 16 bits. k
            // is at most 30, while lengths written directly in that field start at 274, so the two
            // can't be mixed up.
            uint32_t k = 31 - __builtin_clz(u);
            put_bits(&tbs, k, 0x20000000);
            put_bits(&tbs, u, 1u << (k - 1));
        }
        // n is the smallest number of 3-bit groups after which only sign bits are left. The
        // distance must be negative, or the shift would not arrive at -1. The 64-bit cast keeps
        // shifts past 31 defined, as eleven groups shift by 33.
        int n = 1;
        while ((static_cast<int64_t>(m.distance) >> (3 * n)) != -1) ++n;
        // Groups go out highest first, each followed by 1 if another comes. Distance -1 is the
        // single group 111 and a 0. Distance -9 needs two: 110 with 1, then 111 with 0.
        for (int g = n - 1; g >= 0; --g)
            put_bits(&tbs, ((static_cast<uint32_t>(m.distance >> (3 * g)) & 7) << 1) | (g > 0),
                     0x8);
    }
    // The flush comes first because tbs.pos is then taken as the stream's size in bytes, the last
    // partly filled one included.
    flush_bits_one(&tbs);
    out.resize(static_cast<size_t>(tbs.pos));
    return out;
}

// A token list in the record layout, built from the plain decisions.
bytes plain_tokens(const bytes& data) {
    // Each literal gets a record of its own here, while build_token_list joins them, so callers
    // must regroup one side before comparing.
    bytes t;
    auto le32 = [&](uint32_t v) {
        for (int k = 0; k < 32; k += 8) t.push_back(static_cast<uint8_t>(v >> k));
    };
    for (decision m : plain_decisions(data, mo7k_match_limits)) {
        if (m.length == 0) {
            t.push_back(token_literal);
            continue;
        }
        // The kind byte tells which of the two fields are four bytes wide, lowest byte first.
        // Length 300 at distance -5 is 0x36, 2C 01 00 00, FB. Length 10 at distance -1000 is 0x56,
        // 0A, 18 FC FF FF.
        bool wide_length = m.length > 255, wide_distance = m.distance < -256;
        t.push_back(static_cast<uint8_t>(wide_length ? (wide_distance ? 0x79 : 0x36)
                                                     : (wide_distance ? 0x56 : 0x13)));
        if (wide_length)
            le32(static_cast<uint32_t>(m.length));
        else
            t.push_back(static_cast<uint8_t>(m.length));
        if (wide_distance)
            le32(static_cast<uint32_t>(m.distance));
        else
            t.push_back(static_cast<uint8_t>(m.distance + 256));
    }
    // The list has no stored length; its readers are given only a pointer and depend on this end
    // record.
    t.push_back(token_end);
    return t;
}

// Only the tokens, the parameters and the distance mask come from plain forms or separate calls
// here. The bits are written by the program's own mo7k_emit, which Mo7kEmissionAsWrittenOut holds
// against a writer spelled out in this file. The mask depends on len_bias, so the parameters are
// chosen first.
bytes plain_mo7k(const bytes& data, const bytes& tokens) {
    int32_t best = 0;
    mo7k_params chosen = search_parameters_plain(tokens.data(), &best);
    bytes out(2 * data.size() + 64);
    bits_start_write(&tbs, out.data());
    mo7k_emit(&tbs, data.data(), 0, tokens.data(), chosen,
              choose_dist_mask(tokens.data(), chosen.len_bias));
    flush_bits_zero(&tbs);
    out.resize(static_cast<size_t>(tbs.pos));
    return out;
}

std::vector<bytes> inputs() {
    std::vector<bytes> v;
    for (uint64_t seed = 1; seed <= 5; ++seed) v.push_back(mixed(seed == 1 ? 150000 : 12000, seed));
    // A single repeated byte leaves room for a match longer than 65535, the case where plain_j4r9
    // writes k and the low bits. The empty and one-byte inputs after it give no match at all.
    v.push_back(bytes(70000, 'x'));
    v.push_back({});
    v.push_back({'a'});
    return v;
}

} // namespace

TEST(StreamsAgainstPlainForms, J4r9) {
    for (const bytes& data : inputs()) {
        bytes want = plain_j4r9(data);
        bytes got(2 * data.size() + 16);
        bits_start_write(&tbs, got.data());
        j4r9_encode(&tbs, data.data(), static_cast<int32_t>(data.size()), 0, j4r9_output_limit,
                    match_window);
        got.resize(static_cast<size_t>(tbs.pos));
        EXPECT_EQ(got, want) << data.size() << " bytes";
    }
}

TEST(StreamsAgainstPlainForms, Mo7kTokenListAndStream) {
    for (const bytes& data : inputs()) {
        bytes want_tokens = plain_tokens(data);
        // Three bytes per input byte is what a match of length 2 with a far distance takes: one
        // for the kind, one for the length and four for the distance. The 4 extra bytes leave room
        // for the end record when the data is empty.
        bytes tokens(3 * data.size() + 4);
        tokens.resize(static_cast<size_t>(build_token_list(match_length_weight, data.data(),
                                                           static_cast<int32_t>(data.size()), 0,
                                                           match_window, tokens.data())));
        EXPECT_EQ(regroup_literals(tokens, false), want_tokens) << data.size() << " bytes";
        // The pass joins every stretch of literals into as few records as it can.
        EXPECT_EQ(tokens, regroup_literals(tokens, true)) << data.size() << " bytes";

        // The plain stream is made from the plain token list, not from the one checked above, so a
        // difference in tokens can't cancel out in the stream comparison.
        bytes want = plain_mo7k(data, want_tokens);
        bytes got(2 * data.size() + 64);
        bits_start_write(&tbs, got.data());
        int status = -1;
        mo7k_encode(&tbs, match_length_weight, data.data(), static_cast<int32_t>(data.size()), 0,
                    j4r9_output_limit, match_window, static_cast<int32_t>(got.size()), &status);
        EXPECT_EQ(status, status_ok);
        got.resize(static_cast<size_t>(tbs.pos));
        EXPECT_EQ(got, want) << data.size() << " bytes";
    }
}

TEST(StreamsAgainstPlainForms, ParameterSearchChoosesAsThePlainWalks) {
    // Token lists with long literal and match runs (where the run parameters matter), only
    // short matches, and ties; each search must give the plain combination and cost.
    std::vector<bytes> lists;
    for (const bytes& data : inputs()) {
        bytes tokens(3 * data.size() + 4);
        tokens.resize(static_cast<size_t>(build_token_list(match_length_weight, data.data(),
                                                           static_cast<int32_t>(data.size()), 0,
                                                           match_window, tokens.data())));
        lists.push_back(tokens);
    }
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        rng r{seed};
        // Like a list made from real data, each generated one starts with a literal. No data goes
        // with these lists, since the searches read only the records.
        bytes t = {token_literal};
        int records = static_cast<int>(r.below(400));
        uint32_t style = r.below(5); // 4: runs and lengths past a thousand
        for (int k = 0; k < records; ++k) {
            uint32_t run = 1 + r.below(style == 0 ? 40 : style == 4 ? 3000 : 6);
            // The kind is drawn anew each time, so neighbouring stretches of the same kind merge
            // and real runs can be longer than run.
            bool matches = r.below(2) == 0;
            for (uint32_t j = 0; j < run; ++j) {
                if (!matches) {
                    t.push_back(token_literal);
                    continue;
                }
                uint32_t len = 1 + r.below(style == 1   ? 4
                                           : style == 2 ? 12
                                           : style == 4 ? 5000
                                                        : 300);
                // The number of bits is drawn first, 1 to 15, and then the value, so near
                // distances turn up as often as far ones. The result lies between -1 and -32768.
                int32_t dist = -1 - static_cast<int32_t>(r.below(1u << (1 + r.below(15))));
                // These records follow the layout in plain_tokens: the kind byte, the length, then
                // the distance, with four-byte fields for lengths above 255 and distances below
                // -256.
                if (len > 255) {
                    t.push_back(dist < -256 ? 0x79 : 0x36);
                    for (int b = 0; b < 32; b += 8) t.push_back(static_cast<uint8_t>(len >> b));
                } else {
                    t.push_back(dist < -256 ? 0x56 : 0x13);
                    t.push_back(static_cast<uint8_t>(len));
                }
                if (dist < -256)
                    for (int b = 0; b < 32; b += 8)
                        t.push_back(static_cast<uint8_t>(static_cast<uint32_t>(dist) >> b));
                else
                    t.push_back(static_cast<uint8_t>(dist + 256));
            }
        }
        t.push_back(token_end);
        lists.push_back(t);
    }
    // A list with the end record alone has neither a literal nor a match run to count.
    lists.push_back({token_end});
    for (const bytes& t : lists) {
        int32_t want_cost = 0, got_cost = 0;
        mo7k_params want = search_parameters_plain(t.data(), &want_cost);
        // Its literals a record each, and in stretches as long as records hold (runs of
        // literals longer than one record holds, in several).
        for (bool joined : {false, true}) {
            uint32_t got_mask = 0;
            bytes list = regroup_literals(t, joined);
            mo7k_params got = search_parameters(list.data(), &got_cost, &got_mask);
            // The parameters are compared as well as the cost, because several combinations can
            // cost the same. The search must settle such a tie on the same combination as the
            // plain walks, or the encoded stream would change.
            EXPECT_EQ(got.run_param, want.run_param);
            EXPECT_EQ(got.len_variant, want.len_variant);
            EXPECT_EQ(got.len_bias, want.len_bias);
            EXPECT_EQ(got_cost, want_cost);
            // The expected mask is worked out from t itself, so both groupings of the literals
            // must lead to the same mask.
            EXPECT_EQ(got_mask, choose_dist_mask(t.data(), want.len_bias));
        }
    }
}

TEST(StreamsAgainstPlainForms, SumsGatheredByTheTokenPassAsByTheWalk) {
    // The encoder's single pass gathers the search's sums while it writes the list: the same
    // list, and the same choice, cost and dist_mask as the search's walk of it.
    std::vector<bytes> data = inputs();
    for (uint64_t seed = 6; seed <= 9; ++seed) data.push_back(mixed(40000, seed));
    bytes noise(30000);
    rng r{5};
    // Three bytes in four on average come from just three values and the rest from the full range,
    // so short matches are common and long ones rare.
    for (uint8_t& b : noise) b = static_cast<uint8_t>(r.below(r.below(4) == 0 ? 256 : 3));
    data.push_back(noise);
    for (const bytes& d : data) {
        const int32_t n = static_cast<int32_t>(d.size());
        bytes want(3 * d.size() + 4), got(3 * d.size() + 4);
        want.resize(static_cast<size_t>(
            build_token_list(match_length_weight, d.data(), n, 0, match_window, want.data())));
        auto sums = std::make_unique<search_sums>();
        *sums = {};
        got.resize(static_cast<size_t>(build_token_list_gathered(
            match_length_weight, d.data(), n, 0, match_window, got.data(), sums.get())));
        // Stops the test at once, as the sums belong to the list in got and comparing the choices
        // means little if that list differs.
        ASSERT_EQ(got, want) << n;
        int32_t want_cost = 0, got_cost = 0;
        uint32_t want_mask = 0, got_mask = 0;
        mo7k_params w = search_parameters(want.data(), &want_cost, &want_mask);
        mo7k_params g = search_parameters_from_sums(sums.get(), &got_cost, &got_mask);
        EXPECT_EQ(g.run_param, w.run_param) << n;
        EXPECT_EQ(g.len_variant, w.len_variant) << n;
        EXPECT_EQ(g.len_bias, w.len_bias) << n;
        EXPECT_EQ(got_cost, want_cost) << n;
        EXPECT_EQ(got_mask, want_mask) << n;
    }
}

namespace {

// The gamma and distance writers as defined, one bit at a time.
void put_gamma_bitwise(int32_t n) {
    // n must not be 0, as __builtin_clz has no defined result for it. Each bit below the highest
    // set one goes out as a 0 and the bit itself, and a final 1 ends the code. For n = 5, binary
    // 101, that is 00, 01, 1; for n = 1 it is just 1.
    uint32_t u = static_cast<uint32_t>(n);
    int32_t k = 31 - __builtin_clz(u);
    for (int32_t i = k - 1; i >= 0; --i) put_bits(&tbs, (u >> i) & 1, 2);
    put_bits(&tbs, 1, 1);
}

// Writes the low bits of a negative distance in one of the widths that dist_mask offers, where bit
// j set allows j + 1 bits. The mask must have a bit at or above the distance's class, or
// __builtin_ctz is called with 0.
void put_distance_bitwise(int32_t d, uint32_t dist_mask) {
    uint32_t c = 0; // the distance class: highest 0 bit among bits 31 to 1
    for (int b = 31; b >= 1; --b)
        if (!((static_cast<uint32_t>(d) >> b) & 1)) {
            c = static_cast<uint32_t>(b);
            break;
        }
    // The narrowest allowed width that still holds the highest 0 bit is taken. All bits above it
    // are 1, so they can be left out.
    uint32_t allowed = dist_mask & ~((1u << c) - 1);
    int32_t j0 = __builtin_ctz(allowed);
    uint32_t m = dist_mask;
    // After each offered width a flag says whether the code goes on (0) or stops (1). Take mask
    // 101 in binary and d = -3: the class is 1, so j0 is 2, and the output is 1, flag 0, then 0,
    // 1. No stop flag follows, since no wider width remains. With d = -1 the output is 1 and the
    // stop flag 1.
    for (int32_t i = j0; i >= 0; --i) {
        put_bits(&tbs, (static_cast<uint32_t>(d) >> i) & 1, 1);
        uint32_t low = m & 1;
        m >>= 1;
        if (low && i > 0) put_bits(&tbs, 0, 1);
    }
    if (m != 0) put_bits(&tbs, 1, 1);
}

} // namespace

TEST(StreamsAgainstPlainForms, Mo7kWritersAsBitByBit) {
    rng r{99};
    for (int k = 0; k < 20000; ++k) {
        uint32_t lead = r.below(8);
        // The random shift spreads n over all magnitudes, and setting the lowest bit keeps it from
        // being 0, which the gamma code can't express.
        int32_t n = static_cast<int32_t>(r.next() >> r.below(31)) | 1;
        // Half of the masks are limited to the low 15 bits. The last term sets one of those bits
        // in any case, so the mask is not 0.
        uint32_t mask = ((r.next() | 1u << r.below(32)) & (r.below(2) ? 0x7FFF : 0xFFFFFFFF)) |
                        1u << r.below(15);
        int32_t d = -1 - static_cast<int32_t>(r.next() >> (1 + r.below(31)));
        // The highest set bit of ~d | 1 is the class that put_distance_bitwise finds. For d = -100
        // it is 6, and a mask of 0x10 offers nothing that wide; halving gives -50 and then -25, of
        // class 4, which fits. The loop ends at class 0 at the latest, so d stays negative.
        while ((mask >> (31 - __builtin_clz(~static_cast<uint32_t>(d) | 1))) == 0)
            d = d / 2; // until the mask has a width for it
        bytes out[2] = {bytes(32, 0), bytes(32, 0)};
        int32_t pos[2];
        int left[2];
        for (int side = 0; side < 2; ++side) {
            bits_start_write(&tbs, out[side].data());
            put_bits(&tbs, lead, 0x4); // start off a byte boundary
            if (side == 0) {
                put_gamma_bitwise(n);
                put_distance_bitwise(d, mask);
            } else {
                put_gamma(&tbs, n);
                put_distance(&tbs, d, mask);
            }
            // Taken before the flush, so that the place inside the last byte is compared too. A
            // writer that ended a bit off could otherwise be hidden by the padding, and the next
            // code would go wrong.
            pos[side] = tbs.pos;
            left[side] = tbs.bits_left;
            flush_bits_zero(&tbs);
        }
        ASSERT_EQ(out[1], out[0]) << n << " " << d << " " << mask;
        ASSERT_EQ(pos[1], pos[0]);
        ASSERT_EQ(left[1], left[0]);
    }
}

namespace {

void put_gamma_short_bitwise(int32_t n) {
    // 1 and 2 are written as 10 and 11. From 3 on the code is the gamma code of n - 1, which
    // starts with a 0, so the first bit tells the forms apart: 3 becomes 001.
    if (n >= 3) {
        put_gamma_bitwise(n - 1);
    } else {
        put_bits(&tbs, 1, 1);
        put_bits(&tbs, static_cast<uint32_t>(n - 1), 1);
    }
}

void put_run_count_bitwise(int32_t n, int32_t p) {
    // Up to the limit t a count is n - 1 zeros and a 1. Above it, t zeros come first and the rest
    // follows in the short gamma code. If t were 3, a count of 2 would be 01 and a count of 5
    // would be 000 and then 11.
    int32_t t = run_count_limits[p];
    for (int32_t k = 1; k < (n <= t ? n : t + 1); ++k) put_bits(&tbs, 0, 1);
    if (n <= t)
        put_bits(&tbs, 1, 1);
    else
        put_gamma_short_bitwise(n - t);
}

// The emission step by step: runs measured with measure_run, records read with read_token,
// every code written a bit at a time.
bytes plain_emission(const bytes& data, const bytes& tokens, mo7k_params params,
                     uint32_t dist_mask) {
    // A record byte stands for at most 128 literal bytes, or a few bytes of a match's code.
    bytes out(130 * tokens.size() + 64);
    bits_start_write(&tbs, out.data());
    put_byte_chain(&tbs, dist_mask);
    // The settings follow the mask in this fixed order. run_param is two 2-bit numbers: the low
    // one picks the limit for literal runs, the high one that for match runs.
    put_bits(&tbs, static_cast<uint32_t>(params.len_bias), 2);
    put_bits(&tbs, static_cast<uint32_t>(params.len_variant), 1);
    put_bits(&tbs, static_cast<uint32_t>(params.run_param & 3), 2);
    put_bits(&tbs, static_cast<uint32_t>(params.run_param >> 2), 2);
    const uint8_t* r = tokens.data();
    size_t x = 0;
    token_record t;
    for (;;) {
        int32_t n = 0;
        // measure_run only counts; r moves on through read_token. Literal runs and match runs take
        // turns, and the end can come before either.
        if (measure_run(r, params.len_bias, &n) == run_end) break;
        put_run_count_bitwise(n, params.run_param & 3);
        // n counts data bytes, not records, and one record may cover many of them. The step uses
        // the t.length that read_token has just set.
        for (int32_t written = 0; written < n; written += t.length) {
            r = read_token(r, &t);
            for (int32_t k = 0; k < t.length; ++k) put_bits(&tbs, data[x++], 0x80);
        }
        // Here the count is in records, each giving one distance and one length.
        int32_t m = 0;
        if (measure_run(r, params.len_bias, &m) == run_end) break;
        put_run_count_bitwise(m, params.run_param >> 2);
        for (int32_t k = 0; k < m; ++k) {
            r = read_token(r, &t);
            put_distance_bitwise(t.distance, dist_mask);
            // The gamma codes start at 1, so a match in this run has to be longer than len_bias.
            if (params.len_variant == 0)
                put_gamma_bitwise(t.length - params.len_bias);
            else
                put_gamma_short_bitwise(t.length - params.len_bias);
            // The bytes of a match are not written, but x must pass them so that the next literal
            // run reads from the right place.
            x += static_cast<size_t>(t.length);
        }
    }
    flush_bits_zero(&tbs);
    out.resize(static_cast<size_t>(tbs.pos));
    return out;
}

} // namespace

TEST(StreamsAgainstPlainForms, Mo7kEmissionAsWrittenOut) {
    // Encoder token lists, and generated ones with long match runs (past what the emission holds
    // at once), lengths past 255 and far distances, under every parameter combination; the
    // emission of each list with its literals a record each and joined in stretches.
    struct list {
        // The lengths in tokens have to add up to the size of data, because literals are fetched
        // by position.
        bytes data, tokens;
    };
    std::vector<list> lists;
    for (const bytes& data : inputs()) {
        // Each list is emitted 128 times by the plain form (4 x 16 x 2 combinations) and 256 times
        // by mo7k_emit, so the large inputs are left out.
        if (data.size() > 20000) continue;
        bytes tokens(3 * data.size() + 4);
        tokens.resize(static_cast<size_t>(build_token_list(match_length_weight, data.data(),
                                                           static_cast<int32_t>(data.size()), 0,
                                                           match_window, tokens.data())));
        lists.push_back({data, tokens});
    }
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        rng r{seed};
        list l;
        l.tokens.push_back(token_literal);
        size_t covered = 1;
        for (int run = 0; run < 60; ++run) {
            bool matches = run % 2 == 1;
            // Every seventh stretch may hold up to 700 records, the others up to 12. Odd stretches
            // are matches, so stretches 3, 17, 31, 45 and 59 are the long match runs.
            uint32_t count = 1 + r.below(run % 7 == 3 ? 700 : 12);
            for (uint32_t j = 0; j < count; ++j) {
                if (!matches) {
                    l.tokens.push_back(token_literal);
                    ++covered;
                    continue;
                }
                // The seed sets the range: up to 70000 for wide lengths, up to 6 for lengths
                // around len_bias, or up to 400 to cross the one-byte limit of 255.
                uint32_t len = 1 + r.below(seed % 3 == 0 ? 70000 : seed % 3 == 1 ? 6 : 400);
                int32_t dist = -1 - static_cast<int32_t>(r.below(1u << (1 + r.below(15))));
                bytes rec(16);
                // The returned end marks how much of rec was filled, and only that part is added
                // to the list.
                uint8_t* end = put_match_record(rec.data(), static_cast<int32_t>(len), dist);
                l.tokens.insert(l.tokens.end(), rec.data(), end);
                covered += len;
            }
        }
        l.tokens.push_back(token_end);
        l.data.resize(covered);
        // Random bytes will do, although the matches don't describe real repeats, since the
        // emission copies literals and takes matches from their records.
        for (uint8_t& b : l.data) b = static_cast<uint8_t>(r.next());
        lists.push_back(l);
    }
    for (const list& l : lists) {
        for (int32_t b = 0; b < 4; ++b) {
            // The mask is made anew for each len_bias and handed to both writers, so this test
            // checks the writing and not the choice.
            uint32_t mask = choose_dist_mask(l.tokens.data(), b);
            for (int32_t p = 0; p < 16; ++p) {
                for (int32_t v = 0; v < 2; ++v) {
                    mo7k_params params = {p, v, b};
                    bytes want = plain_emission(l.data, l.tokens, params, mask);
                    for (int joined = 0; joined < 2; ++joined) {
                        // Joining changes the records but not the bytes they cover, so both forms
                        // must give the one stream in want.
                        bytes list = regroup_literals(l.tokens, joined != 0);
                        bytes got(130 * l.tokens.size() + 64);
                        bits_start_write(&tbs, got.data());
                        mo7k_emit(&tbs, l.data.data(), 0, list.data(), params, mask);
                        flush_bits_zero(&tbs);
                        got.resize(static_cast<size_t>(tbs.pos));
                        ASSERT_EQ(got, want) << l.tokens.size() << " " << p << v << b << joined;
                    }
                }
            }
        }
    }
}
