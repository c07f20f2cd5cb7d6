// mo7k decoder: the complete stream examples, cut streams, and damaged streams that would
// make it write or read outside its output area or never end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "mo7k/mo7k_format.h"
#include "mo7k_test_bits.h"

using namespace vandrel;
using namespace mo7k_test;

namespace {

const bytes abc3x = {0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x61, 0x62, 0x63, 0x58};

// A stream assembled with the writers, closed with zero fill.
template <class F> bytes stream_of(F write) { return pack(bits_of(write)); }

void header(uint32_t mask, uint32_t bias, uint32_t variant, uint32_t lit_p, uint32_t match_p) {
    put_byte_chain(&tbs, mask);
    put_bits(&tbs, bias, 2);
    put_bits(&tbs, variant, 1);
    put_bits(&tbs, lit_p, 2);
    put_bits(&tbs, match_p, 2);
}

void literal_run(const char* s) {
    put_run_count(&tbs, static_cast<int32_t>(std::strlen(s)), 0);
    for (const char* c = s; *c; ++c) put_bits(&tbs, static_cast<uint8_t>(*c), 0x80);
}

} // namespace

TEST(Mo7kDecode, CompleteStreamExamples) {
    const bytes streams[] = {
        {0x02, 0x80, 0x2C, 0x2C, 0x4C, 0x75, 0x35, 0x80},
        {0x03, 0xD6, 0x2C, 0x2C, 0x4C, 0x72, 0xEB, 0x00}, // last byte 00 still holds data bits
        {0x02, 0xE0, 0x2C, 0x2C, 0x4C, 0x75, 0xD6, 0x00},
    };
    for (auto& s : streams) {
        decoded d = decode(s);
        EXPECT_EQ(d.data, abc3x);
        EXPECT_EQ(d.status, status_ok);
        EXPECT_EQ(tbs.bits_left, 8);
        EXPECT_LT(tbs.pos, 0);
    }
    // A single 61, then a match of distance -1 and length 5: six bytes 61.
    EXPECT_EQ(decode({0x01, 0xF0, 0xB0, 0xF8}).data, bytes(6, 0x61));
}

TEST(Mo7kDecode, HeaderOnlyAndTinyStreams) {
    for (const bytes& s : {bytes{}, bytes{0x00}, bytes{0x00, 0x80}, bytes{0xFF}}) {
        decoded d = decode(s);
        EXPECT_TRUE(d.data.empty());
        EXPECT_EQ(d.status, status_ok);
    }
    EXPECT_EQ(decode({0x00, 0x80, 0xB0, 0x80}).data, of("a"));
    EXPECT_EQ(decode({0x00, 0x80, 0x58, 0x58, 0x80}).data, of("ab"));
}

TEST(Mo7kDecode, StreamsEndingWithEitherRunKind) {
    // "xyxyxyxy": literal run, then a match run that ends the body; then the same followed
    // by a literal run.
    auto ends_with_match = stream_of([] {
        header(0x02, 0, 0, 0, 0);
        literal_run("xy");
        put_run_count(&tbs, 1, 0);
        put_distance(&tbs, -2, 0x02);
        put_gamma(&tbs, 6);
    });
    EXPECT_EQ(decode(ends_with_match).data, of("xyxyxyxy"));
    auto ends_with_literal = stream_of([] {
        header(0x02, 0, 0, 0, 0);
        literal_run("xy");
        put_run_count(&tbs, 2, 0);
        put_distance(&tbs, -2, 0x02);
        put_gamma(&tbs, 2);
        put_distance(&tbs, -1, 0x02);
        put_gamma(&tbs, 3);
        literal_run("z");
    });
    EXPECT_EQ(decode(ends_with_literal).data, of("xyxyyyyz"));
}

TEST(Mo7kDecode, EveryPrefixGivesAPrefix) {
    // Cut literal runs keep their complete bytes; a cut match adds nothing.
    bytes data = of("the cat sat on the mat; the cat sat on the hat. aaaaaaaaaaaaaaaa, the end");
    bytes stream = encode(data);
    size_t last = 0;
    for (size_t len = 0; len <= stream.size(); ++len) {
        decoded d = decode(bytes(stream.begin(), stream.begin() + long(len)));
        ASSERT_EQ(d.status, status_ok) << len;
        ASSERT_LE(d.data.size(), data.size());
        ASSERT_TRUE(std::equal(d.data.begin(), d.data.end(), data.begin())) << len;
        ASSERT_GE(d.data.size(), last); // a longer prefix never gives less
        last = d.data.size();
    }
    EXPECT_EQ(last, data.size());
}

TEST(Mo7kDecode, OverlongLengthDropsItsMatchAndGoesOn) {
    auto s = stream_of([] {
        header(0x01, 0, 0, 0, 0);
        literal_run("a");
        put_run_count(&tbs, 1, 0);
        put_distance(&tbs, -1, 0x01);
        // 31 value bits: the reader gives up as the value reaches 2^31, right after the
        // 31st, and decoding goes on with the bits that follow.
        for (int i = 0; i < 31; ++i) put_bits(&tbs, 0, 2);
        literal_run("b");
    });
    decoded d = decode(s);
    EXPECT_EQ(d.data, of("ab"));
    EXPECT_EQ(d.status, status_ok);
}

// Zero bytes after a stream (files copied in whole blocks or sectors) read as one more run
// count: a unary part that runs out, or a short gamma part that reaches 2^31 first. Either
// way the decoding ends there with every byte of the stream.
TEST(Mo7kDecode, ZeroPaddingEndsTheStream) {
    std::string lines;
    for (int i = 1; i <= 2000; ++i) lines += std::to_string(i) + "\n";
    const bytes hand_made = stream_of([] {
        header(0x01, 0, 0, 1, 2); // short gamma parts after 4 and 8 zeros
        literal_run("abc");
        put_run_count(&tbs, 1, 2);
        put_distance(&tbs, -1, 0x01);
        put_gamma(&tbs, 7);
    });
    const struct {
        const char* what;
        bytes stream;
        bytes data;
    } streams[] = {
        {"2000 lines", encode(of(lines)), of(lines)},
        {"hand-made, ending in a match run", hand_made, of("abcccccccc")},
    };
    for (const auto& c : streams) {
        for (size_t pad : {1, 4, 8, 9, 16, 64, 1000}) {
            bytes padded = c.stream;
            padded.insert(padded.end(), pad, 0);
            decoded d = decode(padded);
            EXPECT_EQ(d.status, status_ok) << c.what << ", " << pad << " zero bytes";
            EXPECT_EQ(d.data, c.data) << c.what << ", " << pad << " zero bytes";
            bytes out(c.data.size() + 8);
            bits_start_read(&tbs, padded.data(), static_cast<int32_t>(padded.size()));
            int st = -1;
            int32_t n = mo7k_decode_plain(&tbs, out.data(), static_cast<int32_t>(out.size()), &st);
            EXPECT_EQ(st, status_ok) << c.what << ", plain, " << pad << " zero bytes";
            EXPECT_EQ(bytes(out.begin(), out.begin() + n), c.data) << c.what << ", plain";
        }
    }
}

TEST(Mo7kDecode, DamagedStreamsAreRefused) {
    struct {
        const char* what;
        bytes stream;
        int status;
        bytes produced;
    } cases[] = {
        {"match reaching before the first byte", stream_of([] {
             header(0x02, 0, 0, 0, 0);
             literal_run("ab");
             put_run_count(&tbs, 1, 0);
             put_distance(&tbs, -3, 0x02);
             put_gamma(&tbs, 1);
         }),
         status_malformed, of("ab")},
        {"non-negative distance under bit 31", stream_of([] {
             header(0x80000000u, 0, 0, 0, 0);
             literal_run("a");
             put_run_count(&tbs, 1, 0);
             put_bits(&tbs, 0, 1); // bit 31 of the distance is 0
             put_bits(&tbs, 5, 1u << 30);
             put_gamma(&tbs, 1);
         }),
         status_malformed, of("a")},
        {"literal run count past 2^31 - 1", stream_of([] {
             header(0x01, 0, 0, 3, 0);
             put_run_count(&tbs, 16, 3); // 16 zeros and a 1: 16 is still unary
             for (int i = 0; i < 16; ++i) put_bits(&tbs, 0x61, 0x80);
             put_run_count(&tbs, 1, 0);
             put_distance(&tbs, -1, 0x01);
             put_gamma(&tbs, 1);
             for (int i = 0; i < 16; ++i) put_bits(&tbs, 0, 1);
             put_gamma_short(&tbs, 0x7FFFFFFF); // 16 + 2^31 - 1
         }),
         status_malformed, bytes(17, 0x61)},
        {"match run count past 2^31 - 1", stream_of([] {
             header(0x01, 0, 0, 0, 1);
             literal_run("a");
             for (int i = 0; i < 4; ++i) put_bits(&tbs, 0, 1);
             put_gamma_short(&tbs, 0x7FFFFFFE); // 4 + 2^31 - 2
         }),
         status_malformed, of("a")},
        {"match run under dist_mask 0", stream_of([] {
             header(0, 0, 0, 0, 0);
             literal_run("a");
             put_run_count(&tbs, 1, 0);
             put_bits(&tbs, 0xFF, 0x80);
         }),
         status_malformed, of("a")},
        {"length far beyond the output area", stream_of([] {
             header(0x01, 3, 0, 0, 0);
             literal_run("a");
             put_run_count(&tbs, 1, 0);
             put_distance(&tbs, -1, 0x01);
             put_gamma(&tbs, 0x7FFFFFFF); // plus len_bias 3 would pass 2^31 - 1 as well
         }),
         status_too_large, of("a")},
    };
    for (auto& c : cases) {
        decoded d = decode(c.stream);
        EXPECT_EQ(d.status, c.status) << c.what;
        EXPECT_EQ(d.data, c.produced) << c.what;
    }
}

TEST(Mo7kDecode, OutputStopsAtCapacity) {
    const bytes example = {0x02, 0x80, 0x2C, 0x2C, 0x4C, 0x75, 0x35, 0x80};
    EXPECT_EQ(decode(example, 10).status, status_ok);
    EXPECT_EQ(decode(example, 9).status, status_too_large); // at the last literal
    decoded in_match = decode(example, 8);
    EXPECT_EQ(in_match.status, status_too_large);
    EXPECT_EQ(in_match.data, of("abc")); // the match that would pass is not copied at all
    decoded in_literals = decode(example, 2);
    EXPECT_EQ(in_literals.status, status_too_large);
    EXPECT_EQ(in_literals.data, of("ab"));
}
