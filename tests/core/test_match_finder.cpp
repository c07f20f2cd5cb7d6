// The plain window scan: its choices between length and distance, the limit tables and the
// length-cap shortcut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "match/match_finder.h"

using namespace vandrel;

namespace {

struct found {
    int32_t length, distance;
};

found search(const std::vector<uint8_t>& data, int32_t cur, const match_limit_table& limits,
             int32_t cap = -1) {
    int32_t distance = 12345; // untouched when nothing is found
    int32_t start = cur - match_window < 0 ? 0 : cur - match_window;
    if (cap < 0) cap = static_cast<int32_t>(data.size()) - cur;
    int32_t len = find_match_scan(data.data(), 12, cur, start, cap, &distance, limits);
    return {len, distance};
}

// Filler bytes that match nothing the tests place.
std::vector<uint8_t> filler(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x80 + (i * 7) % 61);
    return v;
}

void place(std::vector<uint8_t>& v, size_t at, const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) v[at + i] = static_cast<uint8_t>(s[i]);
}

} // namespace

TEST(DistanceCost, Table) {
    struct {
        int32_t d, cost;
    } cases[] = {{-1, 0},        {-2, 0},      {-3, 1},        {-4, 1},
                 {-5, 2},        {-8, 2},      {-9, 3},        {-16, 3},
                 {-16385, 14},   {-32768, 14}, {-1 << 30, 29}, {-(1 << 30) - 1, 30},
                 {INT32_MIN, 30}};
    for (auto c : cases) EXPECT_EQ(distance_cost(c.d), c.cost) << c.d;
}

TEST(FindMatch, NoCandidatesLeavesDistance) {
    std::vector<uint8_t> d = {'a', 'a'};
    int32_t distance = 77;
    EXPECT_EQ(find_match_scan(d.data(), 12, 0, 0, 2, &distance, j4r9_match_limits), 0);
    EXPECT_EQ(find_match_scan(d.data(), 12, 1, 1, 1, &distance, j4r9_match_limits), 0);
    EXPECT_EQ(distance, 77);
}

TEST(FindMatch, RunReachesCapOnFirstCandidate) {
    std::vector<uint8_t> d(8, 'x');
    auto f = search(d, 1, j4r9_match_limits);
    EXPECT_EQ(f.length, 7);
    EXPECT_EQ(f.distance, -1);
}

TEST(FindMatch, EqualLengthKeepsNearer) {
    auto d = filler(100);
    place(d, 50, "ABCAz");
    place(d, 87, "ABC");
    place(d, 90, "ABCAy"); // the candidate at -3 runs into the current bytes: 4 bytes too
    auto f = search(d, 90, j4r9_match_limits);
    EXPECT_EQ(f.length, 4);
    EXPECT_EQ(f.distance, -3);
}

TEST(FindMatch, WorkedExample) {
    // From p the data reads xxxxxQRT, with x before p; xxxxxQS at p-5000 and xxxxxQR at p-6000.
    for (int variant = 0; variant < 3; ++variant) {
        auto d = filler(6100 + 20);
        const int32_t p = 6050;
        place(d, p - 1, "xxxxxxQRT");
        place(d, p - 5000, "xxxxxQS");
        if (variant == 0) place(d, p - 6000, "xxxxxQR");
        if (variant == 2) place(d, p - 4000, "xxxxxQ");
        d[p + 8 + 1] = 0x01;
        auto f = search(d, p, j4r9_match_limits);
        found want[] = {{7, -6000}, {5, -1}, {6, -4000}};
        EXPECT_EQ(f.length, want[variant].length) << variant;
        EXPECT_EQ(f.distance, want[variant].distance) << variant;
    }
}

TEST(FindMatch, LimitTablesBarFarShortMatches) {
    struct {
        int32_t back;
        const match_limit_table* table;
        int32_t cap;
        found want;
    } cases[] = {
        {600, &j4r9_match_limits, -1, {0, 12345}},
        {600, &mo7k_match_limits, -1, {2, -600}},
        {500, &j4r9_match_limits, -1, {2, -500}},
        {600, &j4r9_match_limits, 2, {2, -600}}, // reaching the cap bypasses the table
        {600, &mo7k_match_limits, 2, {2, -600}},
    };
    for (auto& c : cases) {
        auto d = filler(1000);
        place(d, 900, "ABZ");
        place(d, 900 - c.back, "AB");
        auto f = search(d, 900, *c.table, c.cap);
        EXPECT_EQ(f.length, c.want.length) << c.back;
        EXPECT_EQ(f.distance, c.want.distance) << c.back;
    }
}

TEST(FindMatch, LastByteMatchesAnywhereInWindow) {
    auto d = filler(40);
    d[39] = 'q';
    d[18] = 'q';
    auto f = search(d, 39, j4r9_match_limits);
    EXPECT_EQ(f.length, 1);
    EXPECT_EQ(f.distance, -21);
    d.push_back(0x01); // no longer the last byte: -21 is beyond the 1-byte limit of -8
    EXPECT_EQ(search(d, 39, j4r9_match_limits).length, 0);
}
