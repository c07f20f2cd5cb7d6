// mo7k primitive codes: the code tables, and every writer followed by its reader.
#include <gtest/gtest.h>

#include <functional>

#include "mo7k/mo7k_cost.h"
#include "mo7k/mo7k_format.h"
#include "mo7k_test_bits.h"

using namespace vandrel;
using namespace mo7k_test;

namespace {

std::string zeros(int n) { return std::string(static_cast<size_t>(n), '0'); }

} // namespace

// Gamma writes the bits of n below its leading 1, highest first, each behind a 0, and then a
// closing 1: 6 is 110, so its code is 01, 00 and 1. The short code gives 1 and 2 the codes 10 and
// 11, and codes n from 3 up as the gamma code of n - 1, so its 5 looks like gamma's 4.
TEST(Mo7kCodes, GammaAndShortGammaTables) {
    const char* gamma[] = {"1",     "001",   "011",     "00001",   "00011",
                           "01001", "01011", "0000001", "0000011", "0001001"};
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(bits_of([&] { put_gamma(&tbs, n); }), gamma[n - 1]) << n;
    const char* short_gamma[] = {"10",    "11",    "001",   "011",    "00001",
                                 "00011", "01001", "01011", "0000001"};
    for (int n = 1; n <= 9; ++n)
        EXPECT_EQ(bits_of([&] { put_gamma_short(&tbs, n); }), short_gamma[n - 1]) << n;
}

// With p 0 a count is plain unary, n - 1 zeros and a 1. With p 1, 2 and 3 it stays unary up to 4,
// 8 and 16; a larger count is that many zeros followed by the short gamma code of the rest. Under
// p 2, 20 is eight zeros and the short code of 12, 0001011. The rows sit on both sides of each
// limit.
TEST(Mo7kCodes, RunCountTable) {
    struct {
        int n;
        std::string code[4];
    } rows[] = {
        {1, {"1", "1", "1", "1"}},
        {2, {"01", "01", "01", "01"}},
        {4, {"0001", "0001", "0001", "0001"}},
        {5, {"00001", "0000 10", "00001", "00001"}},
        {6, {"000001", "0000 11", "000001", "000001"}},
        {8, {zeros(7) + "1", "0000 011", "00000001", "00000001"}},
        {9, {zeros(8) + "1", "0000 00001", "00000000 10", "000000001"}},
        {16, {zeros(15) + "1", "0000 0001011", "00000000 01011", zeros(15) + "1"}},
        {17, {zeros(16) + "1", "0000 0100001", "00000000 0000001", zeros(16) + "10"}},
        {20, {zeros(19) + "1", "0000 0101011", "00000000 0001011", zeros(16) + "011"}},
    };
    for (auto& row : rows)
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(bits_of([&] { put_run_count(&tbs, row.n, p); }), squeeze(row.code[p]))
                << "n " << row.n << " p " << p;
}

// A value goes out as its bytes, highest first and without leading zero bytes. The bit after a
// byte is 0 when another byte follows and 1 after the last. Zero still takes one byte, so the
// shortest chain has 9 bits.
TEST(Mo7kCodes, ByteChainExamples) {
    struct {
        uint32_t v;
        const char* code;
    } cases[] = {
        {0, "00000000 1"},
        {0x91, "10010001 1"},
        {0x100, "00000001 0 00000000 1"},
        {0x12345, "00000001 0 00100011 0 01000101 1"},
        {0xFFFFFFFFu, "11111111 0 11111111 0 11111111 0 11111111 1"},
    };
    for (auto& c : cases)
        EXPECT_EQ(bits_of([&] { put_byte_chain(&tbs, c.v); }), squeeze(c.code)) << c.v;
}

// Bit k of the mask allows a width of k + 1 low bits of the distance; the bits above them are
// taken as ones. They go out highest first, with a separator after each allowed width but the
// widest: 1 stops, 0 goes on to the next width. Mask 0x91 allows 1, 5 and 8 bits. -17 needs five,
// 01111, so it is written as 0, separator 0, 1111, separator 1.
TEST(Mo7kCodes, DistanceExamples) {
    struct {
        uint32_t mask;
        int32_t d;
        const char* code;
    } cases[] = {
        {0x91, -1, "1 1"},
        {0x91, -2, "0 1"},
        {0x91, -3, "1 0 1101 1"},
        {0x91, -16, "1 0 0000 1"},
        {0x91, -17, "0 0 1111 1"},
        {0x91, -200, "0 0 0111 0 000"},
        {0x91, -256, "0 0 0000 0 000"},
        {0x4080, -100, "10011100 1"},
        {0x4080, -32768, "00000000 0 0000000"},
        {0x80, -1, "11111111"},
        {0x80, -256, "00000000"},
        {0x02, -3, "01"},
        {0x03, -3, "0 0 1"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(bits_of([&] { put_distance(&tbs, c.d, c.mask); }), squeeze(c.code))
            << std::hex << c.mask << " " << std::dec << c.d;
        // Clearing the lowest bit moves an odd distance one step farther, such as -17 to -18, and
        // must not change the class: class k ends at -2^(k + 1), which is even.
        EXPECT_EQ(distance_class(c.d), distance_class(c.d & ~1)); // -1/-2 share class 0
    }
    EXPECT_EQ(distance_class(-1), 0);
    EXPECT_EQ(distance_class(-3), 1);
    EXPECT_EQ(distance_class(-16), 3);
    EXPECT_EQ(distance_class(-17), 4);
    EXPECT_EQ(distance_class(-32768), 14);
    // No int32_t distance reaches class 31, since -2^31 itself is the far end of class 30.
    EXPECT_EQ(distance_class(INT32_MIN), 30);
}

// With one allowed width there is nothing to choose between, so the code is just the j + 1 low
// bits.
TEST(Mo7kCodes, SingleWidthMaskWritesNoSeparator) {
    for (int j = 0; j < 31; ++j) {
        int32_t d = -(int32_t{1} << j); // the farthest of class j (j >= 1)
        EXPECT_EQ(bits_of([&] { put_distance(&tbs, d, 1u << j); }).size(), size_t(j + 1)) << j;
    }
}

namespace {

// Writes with write(), reads with read(); the reader must give value and consume exactly
// the bits written, and the cost function (when given) must count them.
void round_trip(const std::function<void()>& write, const std::function<int64_t()>& read,
                int64_t value, int64_t cost, const std::string& what) {
    std::string bits = bits_of(write);
    // A failed ASSERT returns from this helper only, so the caller's loop goes on with its next
    // value.
    ASSERT_EQ(int64_t(bits.size()), cost) << what;
    bits += "1011"; // something must follow, or a reader could not tell where it stopped
    bytes stream = pack(bits);
    // Writer and reader share tbs, so the written bits have to be taken out as a string before
    // reading starts.
    bits_start_read(&tbs, stream.data(), static_cast<int32_t>(stream.size()));
    ASSERT_EQ(read(), value) << what;
    ASSERT_EQ(bits_consumed(static_cast<int32_t>(stream.size())), int64_t(bits.size()) - 4) << what;
}

std::vector<int32_t> counts() {
    std::vector<int32_t> v;
    for (int32_t n = 1; n <= 5000; ++n) v.push_back(n);
    // The 64-bit n can pass 2^31 and end the loop; in 32 bits n * 3 + 1 would overflow.
    for (int64_t n = 5001; n < 0x7FFFFFFF; n = n * 3 + 1) v.push_back(int32_t(n));
    // 2^13 is the first power of two above the dense range. A gamma code grows by two bits at each
    // power, from 25 bits for 8191 to 27 for 8192, so both neighbours are tried as well.
    for (int32_t k = 13; k <= 30; ++k) {
        v.push_back((int32_t{1} << k) - 1);
        v.push_back(int32_t{1} << k);
        v.push_back((int32_t{1} << k) + 1);
    }
    v.push_back(0x7FFFFFFF);
    return v;
}

} // namespace

TEST(Mo7kCodes, GammaWritersAndReadersAgree) {
    for (int32_t n : counts()) {
        std::string at = "n " + std::to_string(n);
        round_trip([&] { put_gamma(&tbs, n); }, [] { return get_gamma(&tbs); }, n, gamma_bits(n),
                   "gamma " + at);
        if (n == 0x7FFFFFFF) continue; // the short code of 2^31 - 1 would read back 2^31
        round_trip([&] { put_gamma_short(&tbs, n); }, [] { return get_gamma_short(&tbs); }, n,
                   gamma_short_bits(n), "short gamma " + at);
    }
}

TEST(Mo7kCodes, RunCountWritersAndReadersAgree) {
    for (int32_t p = 0; p < 4; ++p)
        for (int32_t n : counts()) {
            // With p 0 the code has n bits, so 2^30 would need a string of 2^30 characters. With p
            // 1 the same count is four zeros and a short gamma code, under 70 bits in all, so
            // large counts stay in there.
            if (n > 70000 && (p == 0 || n > 0x7FFFFFF0)) continue; // unary beyond reason
            round_trip([&] { put_run_count(&tbs, n, p); }, [&] { return get_run_count(&tbs, p); },
                       n, run_count_bits(n, p),
                       "p " + std::to_string(p) + " n " + std::to_string(n));
        }
}

TEST(Mo7kCodes, ByteChainWriterAndReaderAgree) {
    // The + 1 gets v off 0, and 64 bits let it pass 0xFFFFFFFF so that the loop ends. At v 0 the
    // second value wraps to 0xFFFFFFFF, which needs all four bytes.
    for (uint64_t v = 0; v <= 0xFFFFFFFFu; v = v * 5 / 4 + 1)
        for (uint32_t w : {uint32_t(v), uint32_t(v) - 1, uint32_t(v) | 0xFF})
            round_trip([&] { put_byte_chain(&tbs, w); },
                       [] { return int64_t{get_byte_chain(&tbs)}; }, w, 9 * byte_chain_bytes(w),
                       "v " + std::to_string(w));
}

TEST(Mo7kCodes, DistanceWriterAndReaderAgree) {
    std::vector<int32_t> distances;
    for (int32_t d = -1; d >= -70000; --d) distances.push_back(d);
    // d stays positive and 64 bits wide because 2^31 does not fit an int32_t, while -2^31 does.
    for (int64_t d = 70001; d <= (int64_t{1} << 31); d = d * 9 / 8)
        distances.push_back(int32_t(-d));
    for (int32_t k = 16; k <= 31; ++k) distances.push_back(int32_t(-(int64_t{1} << k)));
    // Masks: single widths, the encoder's kind of mask, dense and sparse ones. A mask only
    // codes distances of classes at or below its top bit.
    const uint32_t masks[] = {0x80000000u, 0xFFFFFFFFu, 0x40000000u, 0x01000000u, 0x00FFFFFFu,
                              0x00800081u, 0x4080u,     0x109u,      0x91u,       0x55555555u,
                              0x2AAAAAAAu, 0x7FFFu,     0x1u};
    for (uint32_t mask : masks) {
        // __builtin_clz is undefined for 0, so the list must not hold a zero mask. Mask 0x1 has
        // top 0 and leaves just -1 and -2 to check.
        int32_t top = 31 - __builtin_clz(mask);
        for (int32_t d : distances) {
            if (distance_class(d) > top) continue;
            round_trip([&] { put_distance(&tbs, d, mask); },
                       [&] { return get_distance(&tbs, mask); }, d, distance_bits(d, mask),
                       "mask " + std::to_string(mask) + " d " + std::to_string(d));
        }
    }
}

TEST(Mo7kCodes, ReadersAtTheEndOfTheStream) {
    // A code cut at any byte boundary inside it reads as negative and leaves the stream used
    // up; inside a width the distance reads as -1.
    struct {
        std::function<void()> write;
        std::function<int64_t()> read;
    } codes[] = {
        {[] { put_gamma(&tbs, 100000); }, [] { return get_gamma(&tbs); }},
        {[] { put_gamma_short(&tbs, 100000); }, [] { return get_gamma_short(&tbs); }},
        {[] { put_run_count(&tbs, 100000, 2); }, [] { return get_run_count(&tbs, 2); }},
        {[] { put_run_count(&tbs, 30, 0); }, [] { return get_run_count(&tbs, 0); }},
        {[] { put_distance(&tbs, -20000, 0x8000); }, [] { return get_distance(&tbs, 0x8000); }},
    };
    for (auto& c : codes) {
        std::string bits = bits_of(c.write);
        // Cutting at whole bytes leaves pack nothing to fill up, so the reader meets the end of
        // the stream and not fill bits. A keep of 0 is the empty stream; the complete code is not
        // tried.
        for (size_t keep = 0; keep < bits.size(); keep += 8) {
            bytes stream = pack(bits.substr(0, keep));
            bits_start_read(&tbs, stream.data(), static_cast<int32_t>(stream.size()));
            EXPECT_LT(c.read(), 0) << keep;
            EXPECT_LT(tbs.pos, 0);
        }
    }
    // These 13 bits pack into two bytes. The first chain byte and its flag take 9 of the 16 bits,
    // which leaves 7, one too few for the second byte.
    bytes cut_chain = pack("00000001 0 0010");
    bits_start_read(&tbs, cut_chain.data(), 2);
    EXPECT_EQ(get_byte_chain(&tbs), 0xFFFFFFFFu); // the second byte could not be read whole
}

TEST(Mo7kCodes, GammaPastTwoToTheThirtyOneReadsNegative) {
    // 31 value bits below the leading 1: 2^31 and more has no place in 32 signed bits.
    std::string code;
    for (int i = 0; i < 31; ++i) code += "00";
    code += "1";
    // The eight ones behind the code keep bits available, so a negative result comes from the size
    // of the number and not from a cut. tbs.pos is what tells the two cases apart.
    bytes stream = pack(code + "11111111");
    bits_start_read(&tbs, stream.data(), static_cast<int32_t>(stream.size()));
    EXPECT_LT(get_gamma(&tbs), 0);
    EXPECT_GE(tbs.pos, 0); // not the end of the stream
    bits_start_read(&tbs, stream.data(), static_cast<int32_t>(stream.size()));
    EXPECT_LT(get_gamma_short(&tbs), 0);
}
