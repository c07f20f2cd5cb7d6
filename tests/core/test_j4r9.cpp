// j4r9: encoder and decoder against the reference streams, the output limit, and the
// statuses of damaged streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"

// The bit state this program's conversions use, one at a time.
static vandrel::bit_state tbs;

using namespace vandrel;
using bytes = std::vector<uint8_t>;

namespace {

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes encode(const bytes& data, int32_t limit = j4r9_output_limit, int32_t* result = nullptr) {
    bytes out(data.size() * 2 + 64);
    bits_start_write(&tbs, out.data());
    int32_t r = j4r9_encode(&tbs, data.data(), static_cast<int32_t>(data.size()), 0, limit, 0x8000);
    if (result) *result = r;
    out.resize(static_cast<size_t>(tbs.pos));
    return out;
}

bytes decode(const bytes& stream, int* status, int32_t capacity = buffer_size) {
    bytes out(static_cast<size_t>(capacity) + 1, 0);
    bits_start_read(&tbs, stream.data(), static_cast<int32_t>(stream.size()));
    int32_t n = j4r9_decode(&tbs, out.data(), capacity, status);
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace

TEST(J4r9, ReferenceStreams) {
    struct {
        bytes data, stream;
    } cases[] = {
        {{}, {}},
        {of("A"), {0xA0, 0xC0}},
        {of("AB"), {0xA0, 0xD0, 0xA0}},
        {of("AA"), {0xA0, 0x9E}},
        {of("ABABABAB"), {0xA0, 0xD0, 0x81, 0xE4}},
        {bytes(1000, 'x'), {0xBC, 0x00, 0x00, 0x03, 0xE7, 0xE8}},
        {of("abc"), {0xB0, 0xD8, 0xAC, 0x70}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(encode(c.data), c.stream);
        int status = -1;
        EXPECT_EQ(decode(c.stream, &status), c.data);
        EXPECT_EQ(status, status_ok);
    }
}

// Decodes a stream token by token so tests can state which tokens the encoder chose.
std::string tokens_of(const bytes& stream) {
    bits_start_read(&tbs, stream.data(), static_cast<int32_t>(stream.size()));
    std::string out;
    for (;;) {
        int32_t flag = get_bits(&tbs, 1);
        if (flag < 0) return out;
        if (flag == 1) {
            if (get_bits(&tbs, 8) < 0) return out;
            out += "L ";
            continue;
        }
        int32_t len = get_bits(&tbs, 2);
        if (len == 0) {
            len = get_bits(&tbs, 4);
            len = len != 0 ? len + 3 : get_bits(&tbs, 8) + 18; // no test reaches the 16-bit form
        }
        int32_t d = -1;
        do d = get_bits_onto(&tbs, 3, static_cast<uint32_t>(d));
        while (get_bits(&tbs, 1) == 1);
        out += 'M';
        out += std::to_string(len);
        out += '@';
        out += std::to_string(d);
        out += ' ';
    }
}

TEST(J4r9, DistanceCodesAsGroupByGroup) {
    // Group by group as the format states it, against the encoder's lookups of two groups at
    // once (up to 6 groups) and its loop beyond: each class's ends and a value inside.
    auto plain = [](int32_t d, int32_t* count) {
        int n = 1;
        while (n < 11 && (static_cast<int64_t>(d) >> (3 * n)) != -1) ++n;
        uint64_t code = 0;
        for (int g = n - 1; g >= 0; --g) {
            uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(d) >> (3 * g)) & 7;
            code = (code << 4) | (value << 1) | (g > 0 ? 1u : 0u);
        }
        *count = 4 * n;
        return code;
    };
    std::vector<int32_t> ds = {-1, -2, INT32_MIN, INT32_MIN + 1};
    for (int k = 1; k <= 30; ++k) {
        int32_t edge = -(int32_t{1} << k);
        ds.insert(ds.end(), {edge, edge - 1, edge + 1, edge - 0x5A5A5 % (-edge)});
    }
    for (int32_t d : ds) {
        int32_t want_bits = 0, got_bits = 0;
        uint64_t want = plain(d, &want_bits);
        EXPECT_EQ(j4r9_distance_code(d, &got_bits), want) << d;
        EXPECT_EQ(got_bits, want_bits) << d;
    }
}

TEST(J4r9, LookAheadChoices) {
    EXPECT_EQ(tokens_of(encode(of("aXbXcXaXbX"))), "L L L M1@-2 L M1@-2 M4@-6 ");
    EXPECT_EQ(tokens_of(encode(of("bcdefQabcZRabcdefS"))), "L L L L L L L M2@-7 L L L M5@-12 L ");
    // A byte, 20 different bytes, and the first byte again as the last byte of the data.
    bytes d;
    d.push_back('#');
    for (int i = 0; i < 20; ++i) d.push_back(static_cast<uint8_t>('a' + i));
    d.push_back('#');
    std::string t = tokens_of(encode(d));
    EXPECT_EQ(t.substr(t.size() - 7), "M1@-21 ");
    d.push_back('~');
    EXPECT_EQ(tokens_of(encode(d)).find('M'), std::string::npos);
}

TEST(J4r9, LongLengthForms) {
    // 70000 equal bytes: a literal, then 69999 at -1 in the bit-count form (k = 16).
    bytes d(70000, 'z');
    bytes s = encode(d);
    int status = -1;
    EXPECT_EQ(decode(s, &status), d);
    bits_start_read(&tbs, s.data(), static_cast<int32_t>(s.size()));
    EXPECT_EQ(get_bits(&tbs, 9), 0x100 | 'z');
    EXPECT_EQ(get_bits(&tbs, 1), 0);
    EXPECT_EQ(get_bits(&tbs, 14), 0);
    EXPECT_EQ(get_bits(&tbs, 16), 16);
    EXPECT_EQ(get_bits_onto(&tbs, 16, 1), 69999);
    // A 9-byte copy at -3 overlaps its own output.
    EXPECT_EQ(decode(encode(of("ABCABCABCABC")), &status), of("ABCABCABCABC"));
}

TEST(J4r9, OutputLimit) {
    bytes d;
    for (int i = 0; i < 40; ++i) d.push_back(static_cast<uint8_t>(i * 37 + 1));
    int32_t result = -1;
    bytes s = encode(d, 5, &result);
    EXPECT_EQ(result, 4);
    EXPECT_EQ(s.size(), 5u);
    EXPECT_EQ(tbs.bits_left, 3); // 5 bits pending, no closing flush
    s = encode(d, 0, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(tbs.bits_left, 7);
}

TEST(J4r9, DamagedStreams) {
    struct {
        const char* what;
        bytes stream;
        int status;
        size_t produced;
    } cases[] = {
        {"match before the first byte", {0x1E}, status_malformed, 0}, // 0 01 1110
        {"match too far back", {0xA0, 0x9C}, status_malformed, 1},    // 'A', 1@-2
        {"bit count 0", {0x00, 0x00, 0x00, 0x00}, status_malformed, 0},
        {"bit count 31", {0x00, 0x00, 0x00, 0x3E}, status_malformed, 0},
        {"cut inside a match", {0xA0, 0x80}, status_malformed, 1}, // 'A', 0 00 0...
        // 'A' then a match of length 1 whose 11 zero groups shift the distance to 0.
        {"non-negative distance", {0xA0, 0x91, 0x11, 0x11, 0x11, 0x11, 0x10}, status_malformed, 1},
    };
    for (auto& c : cases) {
        int status = -1;
        EXPECT_EQ(decode(c.stream, &status).size(), c.produced) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
    }
}

TEST(J4r9, OutputCapacity) {
    int status = -1;
    EXPECT_EQ(decode(encode(bytes(100, 'q')), &status, 99).size(), 1u);
    EXPECT_EQ(status, status_too_large);
    decode(encode(of("ABCDEFGH")), &status, 7);
    EXPECT_EQ(status, status_too_large);
}
