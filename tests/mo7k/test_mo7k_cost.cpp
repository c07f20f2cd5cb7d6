// mo7k cost model and parameter search: the cost tables, the dist_mask optimiser's worked
// and tie examples, and the parameters chosen for the example inputs.
#include <gtest/gtest.h>

#include "mo7k/mo7k_cost.h"
#include "mo7k/mo7k_tokens.h"
#include "mo7k_test_bits.h"
#include "test_rng.h"

using namespace vandrel;
using namespace mo7k_test;

namespace {

const bytes abc3x = {0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x58};

} // namespace

// A gamma code takes 2 * floor(log2 n) + 1 bits, hence the step from 15 at 255 to 17 at 256. Past
// its unary limit a run count costs the limit plus a short gamma code: 1000 under p 3 is 16 zeros
// and the short code of 984, 19 bits, together 35.
TEST(Mo7kCost, CodeLengths) {
    struct {
        int32_t n, bits;
    } gamma[] = {{1, 1}, {2, 3}, {3, 3}, {4, 5}, {7, 5}, {8, 7}, {255, 15}, {256, 17}},
      short_gamma[] = {{1, 2}, {2, 2}, {3, 3}, {4, 3}, {5, 5}, {9, 7}};
    for (auto& c : gamma) EXPECT_EQ(gamma_bits(c.n), c.bits) << c.n;
    for (auto& c : short_gamma) EXPECT_EQ(gamma_short_bits(c.n), c.bits) << c.n;

    struct {
        int32_t n, bits[4];
    } runs[] = {{1, {1, 1, 1, 1}},        {5, {5, 6, 5, 5}},         {8, {8, 7, 8, 8}},
                {9, {9, 9, 10, 9}},       {16, {16, 11, 13, 16}},    {17, {17, 11, 15, 18}},
                {100, {100, 17, 21, 29}}, {1000, {1000, 23, 27, 35}}};
    for (auto& c : runs)
        for (int p = 0; p < 4; ++p) EXPECT_EQ(run_count_bits(c.n, p), c.bits[p]) << c.n << " " << p;
}

// A distance pays for the smallest allowed width that holds it plus one separator for each width
// passed or stopped at, the widest having none. Mask 0x109 allows 1, 4 and 9 bits, so the three
// ranges cost 1 + 1, 4 + 2 and 9 + 2. Each range is walked from end to end, which pins both
// borders.
TEST(Mo7kCost, DistanceBitsDependOnTheClassOnly) {
    struct {
        uint32_t mask;
        int32_t nearest, farthest, bits;
    } cases[] = {
        {0x109, -1, -2, 2},    {0x109, -3, -16, 6},        {0x109, -17, -512, 11},
        {0x4080, -1, -256, 9}, {0x4080, -257, -32768, 16},
    };
    for (auto& c : cases)
        for (int32_t d = c.nearest; d >= c.farthest; --d)
            ASSERT_EQ(distance_bits(d, c.mask), c.bits) << c.mask << " " << d;
}

// The fit starts with the width of the farthest class alone, 17 distances of 9 bits or 153. Adding
// bit 0 gives 10 * 2 + 7 * 10 = 90, and adding bit 3 then gives 10 * 2 + 5 * 6 + 2 * 11 = 72. The
// best third addition costs 74, so the search stops at 0x109.
TEST(Mo7kCost, OptimiserWorkedExample) {
    class_histogram h = {};
    h[0] = 10;
    h[3] = 5;
    h[8] = 2;
    auto trials = [&](uint32_t mask) {
        std::vector<uint32_t> costs;
        // A width already in the mask is no candidate; the 0 only keeps its place, so that the
        // index stays the bit number.
        for (int k = 0; k < 8; ++k)
            costs.push_back(mask & (1u << k) ? 0 : dist_mask_cost(h, mask | (1u << k)));
        return costs;
    };
    EXPECT_EQ(dist_mask_cost(h, 0x100), 153u);
    EXPECT_EQ(trials(0x100), (std::vector<uint32_t>{90, 100, 110, 95, 110, 125, 140, 155}));
    EXPECT_EQ(trials(0x101), (std::vector<uint32_t>{0, 97, 97, 72, 77, 82, 87, 92}));
    EXPECT_EQ(trials(0x109), (std::vector<uint32_t>{0, 79, 79, 0, 74, 74, 74, 74}));
    EXPECT_EQ(optimise_dist_mask(h), 0x109u);
    EXPECT_EQ(dist_mask_cost(h, 0x109), 72u);
}

TEST(Mo7kCost, OptimiserTieGoesToTheLowerBit) {
    class_histogram h = {};
    h[1] = 3;
    h[3] = 2;
    h[6] = 1;
    EXPECT_EQ(dist_mask_cost(h, 0x40), 42u);
    // Bits 1 and 3 tie at 33: 3 * 3 + 3 * 8 against 5 * 5 + 1 * 8. Whichever goes in first, the
    // other still pays, so this histogram ends at 0x4A either way.
    uint32_t step1[] = {48, 33, 36, 33, 38, 43};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(dist_mask_cost(h, 0x40 | (1u << k)), step1[k]) << k;
    EXPECT_EQ(dist_mask_cost(h, 0x4A), 30u);
    EXPECT_EQ(optimise_dist_mask(h), 0x4Au);

    // One each of classes 2, 4 and 6: bits 2 and 4 tie at 20 below the start's 21, so bit 2
    // goes in; after it bit 4 would only keep the cost at 20, which is no gain.
    class_histogram equal = {};
    equal[2] = equal[4] = equal[6] = 1;
    EXPECT_EQ(dist_mask_cost(equal, 0x40), 21u);
    EXPECT_EQ(dist_mask_cost(equal, 0x44), 20u);
    EXPECT_EQ(dist_mask_cost(equal, 0x50), 20u);
    EXPECT_EQ(dist_mask_cost(equal, 0x54), 20u);
    // 0x50 costs 20 as well, so it is the mask and not the cost that shows which of the tied bits
    // was taken.
    EXPECT_EQ(optimise_dist_mask(equal), 0x44u);

    class_histogram empty = {};
    EXPECT_EQ(optimise_dist_mask(empty), 0u);
    class_histogram one = {};
    one[14] = 1;
    EXPECT_EQ(optimise_dist_mask(one), 0x4000u); // a lone class is covered by its own width
}

// The greedy fit as stated: every trial's cost summed afresh over the counters.
static uint32_t optimise_dist_mask_summed(const class_histogram& h) {
    // The farthest filled class has to be in the mask, because no narrower width can hold its
    // distances. Only the bits below it are open to choice.
    int32_t top = -1;
    for (int32_t k = 0; k < 32; ++k)
        if (h[k] != 0) top = k;
    if (top < 0) return 0;
    uint32_t mask = 1u << top, cost = dist_mask_cost(h, mask);
    for (;;) {
        uint32_t best = cost;
        int32_t pick = -1;
        for (int32_t k = 0; k < top; ++k) {
            if (mask & (1u << k)) continue;
            uint32_t c = dist_mask_cost(h, mask | (1u << k));
            // The strict comparison does two jobs: among equal trials the lowest k stays picked,
            // and a round without a real gain leaves pick at -1 and ends the loop.
            if (c < best) {
                best = c;
                pick = k;
            }
        }
        if (pick < 0) return mask;
        mask |= 1u << pick;
        cost = best;
    }
}

TEST(Mo7kCost, OptimiserAsTheSummedTrials) {
    // Sparse and dense histograms over all 32 classes, small counts (many ties), large ones,
    // and totals past 2^26 where 32-bit sums of the trials wrap.
    for (uint64_t seed = 1; seed <= 4000; ++seed) {
        rng r{seed};
        class_histogram h = {};
        uint32_t classes = seed % 4 == 0 ? 32 : 15;
        uint32_t filled = 1 + r.below(classes);
        uint32_t scale = seed % 5 == 0 ? 1u << 28 : seed % 3 == 0 ? 4 : 100000;
        // The same class can be drawn twice and is then overwritten, so filled is an upper limit
        // on the classes in use. At least one class is always filled.
        for (uint32_t k = 0; k < filled; ++k) h[r.below(classes)] = 1 + r.below(scale);
        ASSERT_EQ(optimise_dist_mask(h), optimise_dist_mask_summed(h)) << seed;
    }
}

TEST(Mo7kCost, TenByteExampleBodyCosts) {
    bytes tokens = token_list(abc3x);
    for (int32_t b = 0; b < 4; ++b) EXPECT_EQ(choose_dist_mask(tokens.data(), b), 0x02u);
    // Three literals cost 3 + 24 bits, the match run count 1, distance -3 under mask 0x02 2, and
    // the last literal 1 + 8, together 39. The rest is the code of the length less the bias: 6 - 3
    // = 3 takes 3 bits in either variant, while 6 - 2 = 4 takes 5 bits in gamma and 3 in short
    // gamma.
    const int32_t expected[2][4] = {{44, 44, 44, 42}, {44, 44, 42, 42}};
    int minima = 0;
    for (int32_t p = 0; p < 16; ++p)
        for (int32_t v = 0; v < 2; ++v)
            for (int32_t b = 0; b < 4; ++b) {
                int32_t cost = body_cost(tokens.data(), p, v, b, 0x02);
                EXPECT_EQ(cost, expected[v][b]) << p << " " << v << " " << b;
                minima += cost == 42;
            }
    // Three pairs of variant and bias reach 42. The run parameters change nothing, as runs of 3
    // and 1 are unary under all of them, so there are 3 * 16 ties. The expected choice has the
    // lowest run_param, then the lowest len_variant.
    EXPECT_EQ(minima, 48);
    int32_t best = -1;
    mo7k_params chosen = search_parameters(tokens.data(), &best);
    EXPECT_EQ(best, 42);
    EXPECT_EQ(chosen.run_param, 0);
    EXPECT_EQ(chosen.len_variant, 0);
    EXPECT_EQ(chosen.len_bias, 3);
}

TEST(Mo7kCost, ParameterChoices) {
    struct {
        const char* what;
        bytes data;
        mo7k_params chosen;
        uint32_t mask;
        int32_t body;
    } cases[] = {
        {"empty", {}, {0, 0, 0}, 0, 0},
        {"six 61", bytes(6, 0x61), {0, 1, 3}, 0x01, 13},
    };
    for (auto& c : cases) {
        bytes tokens = token_list(c.data);
        int32_t best = -1;
        mo7k_params chosen = search_parameters(tokens.data(), &best);
        EXPECT_EQ(chosen.run_param, c.chosen.run_param) << c.what;
        EXPECT_EQ(chosen.len_variant, c.chosen.len_variant) << c.what;
        EXPECT_EQ(chosen.len_bias, c.chosen.len_bias) << c.what;
        EXPECT_EQ(best, c.body) << c.what;
        EXPECT_EQ(choose_dist_mask(tokens.data(), chosen.len_bias), c.mask) << c.what;
    }
}

TEST(Mo7kCost, NoLongMatchLeavesLiteralRunsAlone) {
    // literal, matches of length 2 and 3, literal: under len_bias 3 all seven bytes are one
    // literal run and there is no distance to code.
    bytes tokens = {0x80, 0x13, 0x02, 0xFE, 0x13, 0x03, 0xFD, 0x80, 0x00};
    EXPECT_EQ(choose_dist_mask(tokens.data(), 3), 0u);
    EXPECT_EQ(choose_dist_mask(tokens.data(), 2), 0x02u); // the length-3 match at -3
    // The merged run has a single count for all seven bytes and 7 * 8 bits of data. Only the low
    // two bits of p matter here, as they hold the literal run parameter and there is no match run.
    for (int32_t p = 0; p < 16; ++p)
        for (int32_t v = 0; v < 2; ++v)
            EXPECT_EQ(body_cost(tokens.data(), p, v, 3, 0), run_count_bits(7, p & 3) + 56);
}
