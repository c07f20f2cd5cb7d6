// The token pass split over threads gives the single-threaded encoders' streams byte for
// byte: both codecs, 2, 3, 7 and 20 segments (more than threads), on data where the segments'
// parses meet at once, late (long runs, short periods) or not within the bound, and on segments far
// shorter than the window. The stitching's sequential fall-back is driven hard by a bound of 0
// and 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"
#include "match/match_finder.h"
#include "match/token_pass.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_cost.h"
#include "mo7k/mo7k_tokens.h"
#include "test_rng.h"
#include "test_token_lists.h"

using namespace vandrel;
using bytes = std::vector<uint8_t>;

namespace {

bytes text(size_t n, uint64_t seed) {
    static const char* words[] = {"the ",  "quick ", "brown ", "fox\n", "jumps ", "over ",
                                  "lazy ", "dog, ",  "and ",   "then ", "again. "};
    rng r{seed};
    bytes b;
    while (b.size() < n) {
        const char* w = words[r.below(11)];
        b.insert(b.end(), w, w + std::strlen(w));
        if (r.below(4) == 0) b.push_back(static_cast<uint8_t>('0' + r.below(10)));
    }
    b.resize(n);
    return b;
}

bytes noise(size_t n, uint64_t seed) {
    rng r{seed};
    bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(r.next());
    return b;
}

// Period p (1 = one long run), every `flip`-th byte changed when flip is not 0.
bytes periodic(size_t n, size_t p, size_t flip, uint64_t seed) {
    rng r{seed};
    bytes unit(p);
    for (auto& x : unit) x = static_cast<uint8_t>('a' + r.below(26));
    bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = unit[i % p];
    if (flip != 0)
        for (size_t i = flip; i < n; i += flip) b[i] = static_cast<uint8_t>(r.next());
    return b;
}

// Runs of random lengths and bytes, few symbols: long matches that jump across segments.
bytes runs(size_t n, uint64_t seed, uint32_t longest) {
    rng r{seed};
    bytes b;
    while (b.size() < n)
        b.insert(b.end(), 1 + r.below(longest), static_cast<uint8_t>('a' + r.below(3)));
    b.resize(n);
    return b;
}

// Stretches of the kinds above one after another.
bytes mixed(size_t n, uint64_t seed) {
    rng r{seed};
    bytes b;
    while (b.size() < n) {
        size_t len = 500 + r.below(40000);
        bytes part;
        switch (r.below(5)) {
        case 0:
            part = text(len, r.next());
            break;
        case 1:
            part = noise(len, r.next());
            break;
        case 2:
            part = periodic(len, 1 + r.below(6), r.below(3) * 97, r.next());
            break;
        case 3:
            part = runs(len, r.next(), 300);
            break;
        default:
            part = bytes(len, 0);
            break;
        }
        b.insert(b.end(), part.begin(), part.end());
    }
    b.resize(n);
    return b;
}

// Blocks of 256 bytes, each stepping through all byte values by an odd step of its own: no
// byte comes back within a block and no pair or triple within 128 blocks, so the list is
// literals almost throughout, in stretches far longer than a record holds, which the ranges
// and the parse's steps cut anywhere.
bytes literals(size_t n) {
    bytes b;
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t block = static_cast<uint32_t>(i / 256);
        x = static_cast<uint8_t>(x + 2 * (block * 37 % 128) + 1);
        b.push_back(x);
    }
    return b;
}

struct data_case {
    std::string name;
    bytes data;
};

std::vector<data_case> cases() {
    std::vector<data_case> c;
    c.push_back({"text 300000", text(300000, 1)});
    c.push_back({"noise 100000", noise(100000, 2)});
    c.push_back({"one run 200000", periodic(200000, 1, 0, 3)});
    c.push_back({"period 2", periodic(150000, 2, 0, 4)});
    c.push_back({"period 3, noise every 1000", periodic(150000, 3, 1000, 5)});
    c.push_back({"period 5, noise every 7", periodic(120000, 5, 7, 6)});
    c.push_back({"runs up to 70000", runs(400000, 7, 70000)});
    c.push_back({"runs up to 20", runs(200000, 8, 20)});
    c.push_back({"mixed 600000", mixed(600000, 9)});
    c.push_back({"text 20000 (segments below the window)", text(20000, 10)});
    c.push_back({"mixed 5000", mixed(5000, 11)});
    c.push_back({"aXbX pattern", periodic(60000, 4, 0, 12)});
    c.push_back({"literals 32000", literals(32000)});
    c.push_back({"5 bytes", bytes{'a', 'b', 'a', 'b', 'a'}});
    c.push_back({"2 bytes", bytes{'x', 'x'}});
    c.push_back({"1 byte", bytes{'q'}});
    return c;
}

bytes joined(std::initializer_list<bytes> parts) {
    bytes b;
    for (const bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Up to `segments` ranges parsed on 3 threads (1: the single pass), a literal a record (the
// pieces split stretches of literals where the single pass does not); *ranges_stitched, when
// asked for, is how many ranges the stitched list is made of.
bytes tokens_of(const bytes& d, int32_t start, const match_limit_table& limits, int32_t segments,
                int32_t bound, int32_t* ranges_stitched = nullptr) {
    const int32_t threads = 3;
    int32_t n = static_cast<int32_t>(d.size());
    bytes t(3 * d.size() + 16);
    std::vector<token_cut> cuts(static_cast<size_t>(segments));
    int32_t cut_count = 0;
    int32_t size =
        segments == 1
            ? build_token_list(match_length_weight, d.data(), n, start, match_window, t.data())
            : build_token_list_parallel(match_length_weight, d.data(), n, start, match_window,
                                        limits, segments, threads, t.data(), bound, cuts.data(),
                                        &cut_count);
    if (ranges_stitched != nullptr) *ranges_stitched = cut_count;
    t.resize(size < 0 ? 0 : static_cast<size_t>(size));
    return regroup_literals(t, false);
}

struct j4r9_result {
    bytes stream;
    int32_t result, pos, bits_left;
    bool operator==(const j4r9_result&) const = default;
};

j4r9_result j4r9_of(const bytes& d, int32_t start, int32_t limit, int32_t threads) {
    bytes out(4 * d.size() + 64);
    bit_state bs;
    bits_start_write(&bs, out.data());
    j4r9_result r;
    r.result = j4r9_encode(&bs, d.data(), static_cast<int32_t>(d.size()), start, limit,
                           match_window, threads);
    r.pos = bs.pos;
    r.bits_left = bs.bits_left;
    r.stream.assign(out.begin(), out.begin() + bs.pos + (bs.bits_left != 8 ? 1 : 0));
    return r;
}

bytes mo7k_of(const bytes& d, int32_t threads) {
    bytes out(4 * d.size() + 64);
    bit_state bs;
    bits_start_write(&bs, out.data());
    int status = -1;
    mo7k_encode(&bs, match_length_weight, d.data(), static_cast<int32_t>(d.size()), 0,
                j4r9_output_limit, match_window, static_cast<int32_t>(out.size()), &status,
                threads);
    EXPECT_EQ(status, status_ok);
    out.resize(static_cast<size_t>(bs.pos));
    return out;
}

} // namespace

// The fixture above: mostly literals, in stretches longer than a record holds.
TEST(ConcurrentTokenPass, LiteralsFixtureIsMostlyLiterals) {
    bytes d = literals(32000);
    bytes t = tokens_of(d, 0, mo7k_match_limits, 1, 0);
    size_t literal_records = 0, longest = 0, run = 0;
    for (uint8_t k : t) {
        run = k == token_literal ? run + 1 : 0;
        literal_records += k == token_literal;
        if (run > longest) longest = run;
    }
    EXPECT_GT(literal_records, d.size() * 9 / 10);
    EXPECT_GT(longest, 1000u);
}

// The stitched token lists (mo7k table) equal the single pass's.
TEST(ConcurrentTokenPass, StitchedListIsTheSinglePassList) {
    for (const data_case& c : cases()) {
        bytes expected = tokens_of(c.data, 0, mo7k_match_limits, 1, 0);
        for (int32_t segments : {2, 3, 7, 20})
            EXPECT_EQ(tokens_of(c.data, 0, mo7k_match_limits, segments, meeting_bound), expected)
                << c.name << ", " << segments << " segments";
    }
}

// The same with bounds that leave nearly every stretch to the sequential carrying-on (not
// among the ThreadSanitizer preset's tests: it adds no new kind of sharing).
TEST(TokenPassStitching, SequentialCarryingOnMakesTheSameList) {
    for (const data_case& c : cases()) {
        bytes expected = tokens_of(c.data, 0, mo7k_match_limits, 1, 0);
        for (int32_t segments : {2, 7, 20})
            for (int32_t bound : {0, 1, 50})
                EXPECT_EQ(tokens_of(c.data, 0, mo7k_match_limits, segments, bound), expected)
                    << c.name << ", " << segments << " segments, bound " << bound;
    }
}

// A worker done early takes over half the rest of another's range: a cheap stretch (one run)
// beside a costly one (text) makes the workers hand work over, down to ranges far shorter
// than the window, with meetings found, and missed at bound 0. The hand-overs depend on the
// timing, so a few rounds are made and one at least must have had them.
TEST(ConcurrentTokenPass, TakenOverRangesMakeTheSameList) {
    struct {
        const char* name;
        bytes data;
    } table[] = {
        {"run, then text", joined({periodic(400000, 1, 0, 51), text(200000, 52)})},
        {"text, then run", joined({text(200000, 53), periodic(400000, 1, 0, 54)})},
        {"text, period 3, noise",
         joined({text(150000, 55), periodic(150000, 3, 0, 56), noise(150000, 57)})},
    };
    for (const auto& c : table) {
        bytes expected = tokens_of(c.data, 0, mo7k_match_limits, 1, 0);
        bool handed_over = false;
        for (int round = 0; round < 4; ++round)
            for (int32_t bound : {meeting_bound, 0}) {
                int32_t ranges = 0;
                EXPECT_EQ(tokens_of(c.data, 0, mo7k_match_limits, 120, bound, &ranges), expected)
                    << c.name << ", bound " << bound;
                handed_over = handed_over || ranges > 3;
            }
        EXPECT_TRUE(handed_over) << c.name;
    }
}

// Ranges of a byte or two, taken over by many threads at once: two workers cutting the same
// range must leave both parts a byte at least (a range cut down to nothing before its owner
// began kept the meeting walks going round in circles; the race is rare, seen once under
// ThreadSanitizer, so this only gives it many chances).
TEST(ConcurrentTokenPass, TinyRangesTakenOverMakeTheSameList) {
    for (int32_t n : {3, 5, 9, 17, 40}) {
        bytes d = text(static_cast<size_t>(n), static_cast<uint64_t>(n));
        bytes expected = tokens_of(d, 0, mo7k_match_limits, 1, 0);
        for (int round = 0; round < 100; ++round) {
            bytes t(3 * d.size() + 16);
            int32_t size = build_token_list_parallel(match_length_weight, d.data(), n, 0,
                                                     match_window, mo7k_match_limits, n, 8,
                                                     t.data(), round % 2 == 0 ? meeting_bound : 0);
            t.resize(size < 0 ? 0 : static_cast<size_t>(size));
            ASSERT_EQ(regroup_literals(t, false), expected) << n << " bytes, round " << round;
        }
    }
}

TEST(ConcurrentTokenPass, LaterStartMakesTheSameList) {
    bytes d = mixed(100000, 21);
    for (int32_t start : {1, 777, 40000, 99990}) {
        bytes expected = tokens_of(d, start, mo7k_match_limits, 1, 0);
        for (int32_t segments : {2, 3, 7})
            EXPECT_EQ(tokens_of(d, start, mo7k_match_limits, segments, 0), expected)
                << "start " << start << ", " << segments << " segments";
    }
}

// The workers' indexes kept with the pieces lend their memory in disjoint, aligned buffers that
// lie inside it; a request larger than any index's memory gets none. Releasing the unlent indexes
// leaves the lent buffers usable (the pieces stay the list).
TEST(TokenPieces, KeptIndexesLendDisjointBuffers) {
    bytes d = text(300000, 31);
    bytes expected = tokens_of(d, 0, mo7k_match_limits, 1, 0);
    token_pieces tp;
    ASSERT_TRUE(build_token_pieces(match_length_weight, d.data(), static_cast<int32_t>(d.size()), 0,
                                   match_window, mo7k_match_limits, 6, 3, &tp, meeting_bound,
                                   nullptr, nullptr, true));
    ASSERT_EQ(tp.kept_count, 3);
    size_t largest = 0;
    for (int32_t k = 0; k < tp.kept_count; ++k) {
        size_t size = 0;
        match_index_memory(&tp.kept[k].index, &size);
        largest = size > largest ? size : largest;
    }
    ASSERT_GT(largest, size_t{0});
    EXPECT_EQ(token_pieces_scratch(&tp, largest + 1), nullptr);
    struct lent {
        uint8_t* p;
        size_t size;
    };
    std::vector<lent> got;
    for (size_t size : {size_t{100000}, size_t{1}, size_t{64}, size_t{300000}, size_t{250000},
                        size_t{900000}, size_t{1100000}, size_t{1100000}, size_t{1100000}}) {
        uint8_t* p = token_pieces_scratch(&tp, size);
        if (p == nullptr) continue;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
        bool inside = false;
        for (int32_t k = 0; k < tp.kept_count; ++k) {
            size_t room = 0;
            uint8_t* block = match_index_memory(&tp.kept[k].index, &room);
            inside = inside || (p >= block && p + size <= block + room);
        }
        EXPECT_TRUE(inside) << size;
        for (const lent& g : got)
            EXPECT_TRUE(p + size <= g.p || g.p + g.size <= p) << size << " overlaps " << g.size;
        got.push_back({p, size});
    }
    EXPECT_GE(got.size(), size_t{6});
    token_pieces_release_unlent(&tp);
    for (size_t k = 0; k < got.size(); ++k) std::memset(got[k].p, static_cast<int>(k), got[k].size);
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(got[k].p[got[k].size - 1], static_cast<uint8_t>(k));
    bytes list(static_cast<size_t>(tp.offsets[tp.count]) + 1);
    copy_list_bytes(&tp, 0, tp.offsets[tp.count], list.data());
    list.back() = token_end;
    EXPECT_EQ(regroup_literals(list, false), expected);
    token_pieces_release(&tp);
}

// Spans from a byte into one range's part of the list to a byte into the next's (as mo7k's body
// parts take them), each put together in place behind its first piece: every span holds the
// list's bytes, also after all have been put together and closed (none wrote over another's),
// on ranges taken over and with the sequential carrying-on (bound 0). A range's free room
// overlaps no piece; a span ending inside its first piece, or one whose first piece has no
// room (a carrying-on), is refused.
TEST(TokenPieces, SpansPutTogetherInPlaceHoldTheList) {
    struct {
        const char* name;
        bytes data;
        int32_t bound;
    } table[] = {
        {"text", text(300000, 61), meeting_bound},
        {"run, then text", joined({periodic(400000, 1, 0, 62), text(200000, 63)}), meeting_bound},
        {"mixed, bound 0", mixed(300000, 64), 0},
    };
    for (const auto& c : table) {
        token_pieces tp;
        ASSERT_TRUE(build_token_pieces(match_length_weight, c.data.data(),
                                       static_cast<int32_t>(c.data.size()), 0, match_window,
                                       mo7k_match_limits, 40, 3, &tp, c.bound));
        const int32_t size = tp.offsets[tp.count];
        bytes list(static_cast<size_t>(size));
        copy_list_bytes(&tp, 0, size, list.data());
        for (int32_t k = 0; k < tp.count; ++k) {
            const token_piece& a = tp.pieces[k];
            EXPECT_GE(a.room_end, a.end) << c.name << ", piece " << k;
            for (int32_t j = 0; j < tp.count; ++j)
                if (j != k && tp.pieces[j].records != tp.pieces[j].end) {
                    EXPECT_TRUE(a.room_end <= tp.pieces[j].records || tp.pieces[j].end <= a.end)
                        << c.name << ", room of piece " << k << " over piece " << j;
                }
        }
        std::vector<int32_t> starts; // a byte into each range's part
        for (int32_t k = 0; k < tp.count; ++k)
            if (tp.pieces[k].opens_range && tp.offsets[k + 1] - tp.offsets[k] > 1 &&
                (starts.empty() || tp.offsets[k] + 1 > starts.back()))
                starts.push_back(tp.offsets[k] + 1);
        starts.push_back(size);
        struct span {
            int32_t from, to;
            const uint8_t* run;
        };
        std::vector<span> done;
        for (size_t k = 0; k + 1 < starts.size(); ++k) {
            uint8_t* run = token_pieces_run_in_place(&tp, starts[k], starts[k + 1]);
            if (run == nullptr) continue;
            run[starts[k + 1] - starts[k]] = 0xA5;
            done.push_back({starts[k], starts[k + 1], run});
        }
        EXPECT_GE(done.size(), size_t{2}) << c.name;
        for (const span& s : done) {
            EXPECT_EQ(std::memcmp(s.run, list.data() + s.from, size_t(s.to - s.from)), 0)
                << c.name << ", span at " << s.from;
            EXPECT_EQ(s.run[s.to - s.from], 0xA5) << c.name << ", span at " << s.from;
        }
        for (int32_t k = 0; k < tp.count; ++k) {
            if (tp.offsets[k + 1] - tp.offsets[k] < 2) continue;
            EXPECT_EQ(token_pieces_run_in_place(&tp, tp.offsets[k], tp.offsets[k + 1] - 1), nullptr)
                << c.name << ", piece " << k;
            if (!tp.pieces[k].opens_range) {
                EXPECT_EQ(token_pieces_run_in_place(&tp, tp.offsets[k], size), nullptr)
                    << c.name << ", piece " << k;
            }
        }
        token_pieces_release(&tp);
    }
}

TEST(ConcurrentStreams, Mo7kStreamsIdentical) {
    for (const data_case& c : cases()) {
        bytes expected = mo7k_of(c.data, 1);
        for (int32_t threads : {2, 3, 7})
            EXPECT_EQ(mo7k_of(c.data, threads), expected) << c.name << ", " << threads;
    }
}

// The split search makes the whole search's choice, and prices each part (cut where a match
// run meets a literal run, as the encoder cuts) as a body of its own: the parts' places in
// the body the emission writes them into.
TEST(SplitSearch, PartsPricedAsBodiesOfTheirOwn) {
    int split_cases = 0;
    for (const data_case& c : cases()) {
        int32_t n = static_cast<int32_t>(c.data.size());
        bytes t(3 * c.data.size() + 16);
        std::vector<token_cut> cuts(7);
        int32_t count = 0;
        build_token_list_parallel(match_length_weight, c.data.data(), n, 0, match_window,
                                  mo7k_match_limits, 7, 3, t.data(), meeting_bound, cuts.data(),
                                  &count);
        int32_t parts = 0;
        for (int32_t k = 0; k < count; ++k) {
            token_cut cut = cuts[static_cast<size_t>(k)];
            if (k > 0 && !next_run_cut(t.data(), &cut)) break;
            if (parts > 0 && cut.offset <= cuts[static_cast<size_t>(parts - 1)].offset) continue;
            cuts[static_cast<size_t>(parts++)] = cut;
        }
        if (parts < 2) continue;
        ++split_cases;
        int32_t whole_cost = 0, split_cost = 0;
        uint32_t whole_mask = 0, split_mask = 0;
        std::vector<int64_t> part_bits(static_cast<size_t>(parts));
        mo7k_params whole = search_parameters(t.data(), &whole_cost, &whole_mask);
        mo7k_params split = search_parameters_split(t.data(), cuts.data(), parts, 3, &split_cost,
                                                    &split_mask, part_bits.data());
        EXPECT_EQ(split.run_param, whole.run_param) << c.name;
        EXPECT_EQ(split.len_variant, whole.len_variant) << c.name;
        EXPECT_EQ(split.len_bias, whole.len_bias) << c.name;
        EXPECT_EQ(split_cost, whole_cost) << c.name;
        EXPECT_EQ(split_mask, whole_mask) << c.name;
        for (int32_t k = 0; k < parts; ++k) {
            size_t from = static_cast<size_t>(cuts[static_cast<size_t>(k)].offset);
            size_t to = k + 1 < parts ? static_cast<size_t>(cuts[static_cast<size_t>(k + 1)].offset)
                                      : t.size() - 1;
            bytes part(t.begin() + static_cast<std::ptrdiff_t>(from),
                       t.begin() + static_cast<std::ptrdiff_t>(to));
            part.push_back(token_end);
            EXPECT_EQ(part_bits[static_cast<size_t>(k)],
                      body_cost(part.data(), whole.run_param, whole.len_variant, whole.len_bias,
                                whole_mask))
                << c.name << ", part " << k << " of " << parts;
        }
    }
    EXPECT_GE(split_cases, 5);
}

TEST(ConcurrentStreams, J4r9StreamsIdentical) {
    for (const data_case& c : cases()) {
        j4r9_result expected = j4r9_of(c.data, 0, j4r9_output_limit, 1);
        for (int32_t threads : {2, 3, 7})
            EXPECT_TRUE(j4r9_of(c.data, 0, j4r9_output_limit, threads) == expected)
                << c.name << ", " << threads;
    }
}

// The output limit stops the stream at the same token, with the same pending bits: limits
// around a tenth, a half and nearly all of the whole stream, and 0.
TEST(ConcurrentStreams, J4r9OutputLimitStopsAtTheSameToken) {
    for (const data_case& c : cases()) {
        int32_t full = j4r9_of(c.data, 0, j4r9_output_limit, 1).pos;
        for (int32_t limit : {0, full / 10, full / 2 + 1, full - 2}) {
            if (limit < 0) continue;
            j4r9_result expected = j4r9_of(c.data, 0, limit, 1);
            for (int32_t threads : {2, 7}) {
                j4r9_result got = j4r9_of(c.data, 0, limit, threads);
                EXPECT_TRUE(got == expected)
                    << c.name << ", limit " << limit << ", " << threads << " threads: result "
                    << got.result << " for " << expected.result;
            }
        }
    }
}

// Every limit over a stream of long literal runs between matches (text, then noise, then
// text): the single-threaded encoder writes a run whole when it is surely within the limit
// and token by token near it; the stream from pieces tests every token.
TEST(ConcurrentStreams, J4r9EveryLimitAcrossLiteralRuns) {
    bytes d = text(700, 3);
    bytes n = noise(900, 5);
    d.insert(d.end(), n.begin(), n.end());
    bytes t = text(500, 7);
    d.insert(d.end(), t.begin(), t.end());
    int32_t full = j4r9_of(d, 0, j4r9_output_limit, 1).pos;
    for (int32_t limit = 0; limit <= full + 1; ++limit) {
        j4r9_result expected = j4r9_of(d, 0, limit, 2);
        j4r9_result got = j4r9_of(d, 0, limit, 1);
        ASSERT_TRUE(got == expected)
            << "limit " << limit << ": result " << got.result << " for " << expected.result;
    }
}

TEST(ConcurrentStreams, J4r9LaterStart) {
    bytes d = mixed(80000, 31);
    for (int32_t start : {1, 5000, 79999, 80000}) {
        j4r9_result expected = j4r9_of(d, start, j4r9_output_limit, 1);
        EXPECT_TRUE(j4r9_of(d, start, j4r9_output_limit, 3) == expected) << start;
    }
}

// Whole conversions at every thread count from 1 to 8 (inputs large enough for 8 threads).
TEST(ConcurrentStreams, ConversionsIdenticalAtEveryThreadCount) {
    bytes d = mixed(8 * thread_min_input + 1000, 41);
    for (int32_t sel : {sel_j4r9, sel_mo7k}) {
        bytes first;
        for (int32_t threads = 1; threads <= 8; ++threads) {
            bytes in(buffer_size), work(work_buffer_size);
            std::memcpy(in.data(), d.data(), d.size());
            int32_t n = 0;
            ASSERT_EQ(
                convert_threads(in.data(), d.size(), work.data(), sel, op_compress, threads, &n),
                status_ok);
            in.resize(static_cast<size_t>(n));
            if (threads == 1)
                first = in;
            else
                EXPECT_EQ(in, first) << "selector " << sel << ", " << threads << " threads";
        }
    }
}

TEST(CompressionThreads, CountsAndBounds) {
    struct {
        int32_t requested;
        int64_t n;
        int32_t expected;
    } table[] = {
        {1, 4 << 20, 1},
        {5, 10 << 20, 5},
        {8, 1 << 20, 4},
        {3, 100000, 1},
        {100, 4 << 20, max_threads},
        {2, 2 * thread_min_input - 1, 1},
        {2, 2 * thread_min_input, 2},
        {-3, 4 << 20, 1},
        {7, 0, 1},
    };
    for (const auto& t : table)
        EXPECT_EQ(compression_threads(t.requested, t.n), t.expected)
            << t.requested << " for " << t.n;
    int32_t all = compression_threads(threads_all_cores, int64_t{64} << 20);
    EXPECT_GE(all, 1);
    EXPECT_LE(all, max_threads);
}

TEST(CompressionThreads, EnvironmentReadAtEveryCall) {
    const char* old = std::getenv("VANDREL_THREADS");
    std::string saved = old ? old : "";
    struct {
        const char* value;
        int32_t expected;
    } table[] = {{"1", 1},
                 {"3", 3},
                 {"0", threads_all_cores},
                 {"12", max_threads},
                 {"x", threads_all_cores},
                 {"-2", threads_all_cores},
                 {"4 ", threads_all_cores},
                 {"", threads_all_cores}};
    for (const auto& t : table) {
        setenv("VANDREL_THREADS", t.value, 1);
        EXPECT_EQ(requested_threads_from_environment(), t.expected) << '"' << t.value << '"';
    }
    unsetenv("VANDREL_THREADS");
    EXPECT_EQ(requested_threads_from_environment(), threads_all_cores);
    if (old) setenv("VANDREL_THREADS", saved.c_str(), 1);
}
