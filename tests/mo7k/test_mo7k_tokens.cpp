// mo7k token pass: the token lists of the example inputs, the record layouts, and the runs
// measure_run finds for each len_bias.
#include <gtest/gtest.h>

#include <vector>

#include "match/match_finder.h"
#include "mo7k/mo7k_tokens.h"
#include "mo7k_test_bits.h"

using namespace vandrel;
using namespace mo7k_test;

namespace {

// The token list of data, checked to stay within its buffer.
bytes checked_token_list(const bytes& data) {
    bytes tokens(3 * data.size() + 4, 0xEE);
    int32_t size = build_token_list(12, data.data(), static_cast<int32_t>(data.size()), 0, 0x8000,
                                    tokens.data());
    EXPECT_LE(size_t(size), tokens.size());
    tokens.resize(static_cast<size_t>(size));
    return tokens;
}

// data followed by a copy of its first n bytes d places back.
bytes with_repeat(int32_t distance, int32_t length) {
    bytes data;
    uint32_t x = 12345;
    for (int32_t i = 0; i < -distance; ++i) {
        x = x * 1103515245 + 12345;
        data.push_back(static_cast<uint8_t>(x >> 16));
    }
    for (int32_t i = 0; i < length; ++i) data.push_back(data[data.size() + distance]);
    return data;
}

// n bytes that all differ (n at most 256): nothing to match, all literals.
bytes distinct(int32_t n) {
    bytes d;
    for (int32_t i = 0; i < n; ++i) d.push_back(static_cast<uint8_t>(i));
    return d;
}

bytes joined(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<token_record> records(const bytes& tokens) {
    std::vector<token_record> out;
    const uint8_t* r = tokens.data();
    for (;;) {
        token_record t;
        const uint8_t* next = read_token(r, &t);
        out.push_back(t);
        if (t.kind == token_end) {
            EXPECT_EQ(next, r); // the end record does not move
            break;
        }
        r = next;
    }
    return out;
}

} // namespace

TEST(Mo7kTokens, ExampleTokenLists) {
    struct {
        bytes data;
        bytes tokens;
    } cases[] = {
        {{}, {0x00}},
        {of("a"), {0x80, 0x00}},
        {of("ab"), {0x81, 0x00}},
        {{0x78, 0x79, 0x78, 0x7A}, {0x81, 0x13, 0x01, 0xFE, 0x80, 0x00}},
        // At index 7 the 2-byte match at -7 loses to the 3-byte match at -5 of index 8: the
        // literal the look-ahead makes joins the stretch before it.
        {of("abXbcdYabcd"), {0x82, 0x13, 0x01, 0xFE, 0x83, 0x13, 0x03, 0xFB, 0x00}},
        // At index 6 the look-ahead match at index 7 is only as long (2 at -4), so the
        // 2-byte match at -6 stays; the last byte is a match of length 1 at -4.
        {of("abXbcYabc"), {0x82, 0x13, 0x01, 0xFE, 0x81, 0x13, 0x02, 0xFA, 0x13, 0x01, 0xFC, 0x00}},
        {{0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x58},
         {0x82, 0x13, 0x06, 0xFD, 0x80, 0x00}},
        {bytes(70000, 0x5E), {0x80, 0x36, 0x6F, 0x11, 0x01, 0x00, 0xFF, 0x00}},
        // All literals: a record holds 128 of them.
        {distinct(128), {0xFF, 0x00}},
        {distinct(129), {0xFF, 0x80, 0x00}},
        {distinct(256), {0xFF, 0xFF, 0x00}},
        {joined(distinct(200), {0, 1, 2, 3}), {0xFF, 0xC7, 0x13, 0x04, 0x38, 0x00}},
    };
    for (auto& c : cases) EXPECT_EQ(checked_token_list(c.data), c.tokens);
}

TEST(Mo7kTokens, RecordWidths) {
    // Each repeat is the data's last token, so its record stands just before the end record.
    struct {
        int32_t distance, length;
        bytes record;
    } cases[] = {
        {-256, 10, {0x13, 0x0A, 0x00}}, // -256 still takes the one-byte distance
        {-257, 10, {0x56, 0x0A, 0xFF, 0xFE, 0xFF, 0xFF}},
        {-1, 299, {0x36, 0x2B, 0x01, 0x00, 0x00, 0xFF}},
        {-400, 300, {0x79, 0x2C, 0x01, 0x00, 0x00, 0x70, 0xFE, 0xFF, 0xFF}},
    };
    for (auto& c : cases) {
        bytes tokens = checked_token_list(with_repeat(c.distance, c.length));
        ASSERT_GT(tokens.size(), c.record.size());
        bytes tail(tokens.end() - long(c.record.size()) - 1, tokens.end() - 1);
        EXPECT_EQ(tail, c.record) << c.distance;
        tail.push_back(token_end);
        token_record last = records(tail)[0];
        EXPECT_EQ(last.kind, c.record[0]);
        EXPECT_EQ(last.length, c.length);
        EXPECT_EQ(last.distance, c.distance);
    }
    // Stretches of 1, 2 and 128 literals.
    auto ends = records({0x80, 0x81, 0xFF, 0x00});
    ASSERT_EQ(ends.size(), 4u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(ends[size_t(k)].kind, token_literal);
        EXPECT_EQ(ends[size_t(k)].distance, 0);
    }
    EXPECT_EQ(ends[0].length, 1);
    EXPECT_EQ(ends[1].length, 2);
    EXPECT_EQ(ends[2].length, 128);
    EXPECT_EQ(ends[3].kind, token_end);
    EXPECT_EQ(ends[3].length, 0);
    EXPECT_EQ(ends[3].distance, 0);
}

namespace {

// The runs of a token list for len_bias, as (kind, count) pairs, walked as the emission does.
std::vector<std::pair<int32_t, int32_t>> runs(const bytes& tokens, int32_t len_bias) {
    std::vector<std::pair<int32_t, int32_t>> out;
    const uint8_t* r = tokens.data();
    for (;;) {
        int32_t count = -1;
        const uint8_t* after = nullptr;
        int32_t kind = measure_run(r, len_bias, &count, &after);
        out.push_back({kind, count});
        if (kind == run_end) {
            int32_t again = -1;
            EXPECT_EQ(measure_run(r, len_bias, &again), run_end); // it stays on the end
            EXPECT_EQ(after, r);
            break;
        }
        token_record t;
        for (int32_t covered = 0; covered < count;) {
            r = read_token(r, &t);
            covered += kind == run_literal ? t.length : 1;
        }
        EXPECT_EQ(after, r); // the first record past the run
    }
    return out;
}

} // namespace

TEST(Mo7kTokens, RunsDependOnLenBias) {
    using R = std::vector<std::pair<int32_t, int32_t>>;
    // literal, matches of length 2, 3 and 5, literal.
    bytes mixed = {0x80, 0x13, 0x02, 0xFE, 0x13, 0x03, 0xFD, 0x13, 0x05, 0xFC, 0x80, 0x00};
    EXPECT_EQ(runs(mixed, 0), (R{{1, 1}, {2, 3}, {1, 1}, {0, 0}}));
    EXPECT_EQ(runs(mixed, 1), (R{{1, 1}, {2, 3}, {1, 1}, {0, 0}}));
    EXPECT_EQ(runs(mixed, 2), (R{{1, 3}, {2, 2}, {1, 1}, {0, 0}}));
    EXPECT_EQ(runs(mixed, 3), (R{{1, 6}, {2, 1}, {1, 1}, {0, 0}}));
    // A literal run of short matches alone, ending the list.
    bytes shorts = {0x80, 0x13, 0x05, 0xFF, 0x13, 0x02, 0xFF, 0x13, 0x01, 0xFF, 0x00};
    EXPECT_EQ(runs(shorts, 3), (R{{1, 1}, {2, 1}, {1, 3}, {0, 0}}));
    EXPECT_EQ(runs(shorts, 0), (R{{1, 1}, {2, 3}, {0, 0}}));
    EXPECT_EQ(runs({0x00}, 2), (R{{0, 0}}));
}

TEST(Mo7kTokens, ListsCoverTheirInputWithinTheBound) {
    // Varied inputs: the records cover every byte, matches reach only into the data and
    // within the window, and the list stays within 3n + 4 bytes.
    uint32_t x = 7;
    for (int kind = 0; kind < 4; ++kind) {
        bytes data;
        for (int i = 0; i < 3000; ++i) {
            x = x * 1103515245 + 12345;
            uint8_t v = static_cast<uint8_t>(x >> 16);
            data.push_back(kind == 0 ? v : kind == 1 ? v % 4 : kind == 2 ? "abcab"[v % 5] : 0);
        }
        bytes tokens = checked_token_list(data);
        int64_t at = 0;
        for (auto& t : records(tokens)) {
            if (t.kind == token_end) break;
            if (t.kind != token_literal) {
                ASSERT_GE(at + t.distance, 0);
                ASSERT_GE(t.distance, -0x8000);
                // Short matches obey the limit table unless they run to the end of the data.
                if (t.length <= 10 && at + t.length < int64_t(data.size())) {
                    ASSERT_GE(t.distance, mo7k_match_limits[t.length - 1]);
                }
                for (int32_t k = 0; k < t.length; ++k)
                    ASSERT_EQ(data[size_t(at + k)], data[size_t(at + k + t.distance)]);
            }
            at += t.length;
        }
        EXPECT_EQ(at, int64_t(data.size()));
        EXPECT_EQ(records(tokens)[0].kind, token_literal);
    }
}
