// Bit writer and reader: the byte patterns and the exact end-of-stream state.
#include <gtest/gtest.h>

#include <vector>

#include "bits/bit_stream.h"

// The bit state this program's conversions use, one at a time.
static vandrel::bit_state tbs;

using namespace vandrel;

namespace {

struct put_step {
    uint32_t value, top_mask;
};

std::vector<uint8_t> write_bits(std::initializer_list<put_step> steps, int flush) {
    std::vector<uint8_t> out(16, 0xEE);
    tbs.cur = 0x5A; // stale bits of an earlier run must not show
    bits_start_write(&tbs, out.data());
    for (auto s : steps) put_bits(&tbs, s.value, s.top_mask);
    if (flush == 1) flush_bits_one(&tbs);
    if (flush == 0) flush_bits_zero(&tbs);
    out.resize(static_cast<size_t>(tbs.pos));
    return out;
}

} // namespace

TEST(BitWriter, FlushPatterns) {
    struct {
        std::initializer_list<put_step> steps;
        int flush;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {{{0x5, 0x4}}, 1, {0xB0}},   // 101 + one
        {{{0x5, 0x4}}, 0, {0xA0}},   // 101 + zeros
        {{{0x7F, 0x40}}, 1, {0xFF}}, // seven 1s + a single 1
        {{{0x1, 0x1}}, 1, {0xC0}},   // one 1 bit
        {{{0xB, 0x8}, {0x5A, 0x80}}, 0, {0xB5, 0xA0}},
        {{{0xB, 0x8}, {0x5A, 0x80}}, 1, {0xB5, 0xA8}},
        {{{0xFFFFFFF0u, 0x8}}, 0, {0x00}}, // bits above top_mask ignored
        {{}, 1, {}},                       // nothing started: nothing stored
    };
    for (auto& c : cases) {
        EXPECT_EQ(write_bits(c.steps, c.flush), c.bytes);
        EXPECT_EQ(tbs.bits_left, 8);
    }
}

TEST(BitWriter, NineBitsLeaveOnePending) {
    uint8_t out[4] = {};
    bits_start_write(&tbs, out);
    put_bits(&tbs, 0x1AB, 0x100);
    EXPECT_EQ(out[0], 0xD5);
    EXPECT_EQ(tbs.pos, 1);
    EXPECT_EQ(tbs.bits_left, 7);
    flush_bits_one(&tbs);
    flush_bits_one(&tbs); // a second flush stores nothing
    EXPECT_EQ(tbs.pos, 2);
    EXPECT_EQ(out[1], 0xC0);
}

TEST(BitWriter, NewRunStartsItsFirstByteAfresh) {
    uint8_t out[4] = {};
    bits_start_write(&tbs, out);
    put_bits(&tbs, 0x7, 0x4); // a run that stops with a started byte
    bits_start_write(&tbs, out + 2);
    put_bits(&tbs, 0x0, 0x80);
    EXPECT_EQ(out[2], 0x00);
}

TEST(BitReader, ExamplesOnB5A0) {
    const uint8_t s[] = {0xB5, 0xA0};
    bits_start_read(&tbs, s, 2);
    EXPECT_EQ(get_bits(&tbs, 4), 11);
    EXPECT_EQ(get_bits(&tbs, 8), 0x5A);
    EXPECT_EQ(get_bits(&tbs, 4), 0);
    EXPECT_EQ(tbs.bits_left, 8);
    EXPECT_EQ(tbs.pos, 0);
    EXPECT_EQ(get_bits(&tbs, 1), -1);
    EXPECT_EQ(tbs.pos, -1);
    EXPECT_EQ(get_bits(&tbs, 1), -1);
    EXPECT_EQ(tbs.pos, -2);

    bits_start_read(&tbs, s, 2);
    EXPECT_EQ(get_bits(&tbs, 3), 5);
    EXPECT_EQ(tbs.bits_left, 5);
    EXPECT_EQ(get_bits(&tbs, 8), 0xAD); // spans the byte boundary
}

TEST(BitReader, EndOfStream) {
    bits_start_read(&tbs, nullptr, 0);
    EXPECT_EQ(get_bits(&tbs, 1), -1);
    EXPECT_EQ(tbs.pos, -1);

    const uint8_t s[] = {0xFF};
    bits_start_read(&tbs, s, 1);
    EXPECT_EQ(get_bits(&tbs, 5), 31);
    EXPECT_EQ(get_bits(&tbs, 8), -1); // the last 3 bits are consumed and lost
    EXPECT_EQ(tbs.bits_left, 8);
    EXPECT_EQ(get_bits(&tbs, 1), -1);
}

TEST(BitReader, OntoAccumulator) {
    const uint8_t s[] = {0x40}; // 0 1 ...
    bits_start_read(&tbs, s, 1);
    EXPECT_EQ(get_bits_onto(&tbs, 1, 0xFFFFFFFFu), -2); // a 0 bit onto -1
    EXPECT_EQ(get_bits_onto(&tbs, 1, 0xFFFFFFFFu), -1); // a 1 bit onto -1
    EXPECT_EQ(get_bits_onto(&tbs, 3, 1), 8);            // below an implied leading 1
}

TEST(BitStream, WriterThenReaderRoundTrip) {
    std::vector<uint8_t> buf(4096);
    bits_start_write(&tbs, buf.data());
    uint32_t seed = 1;
    std::vector<std::pair<uint32_t, int>> fields;
    for (int i = 0; i < 1000; ++i) {
        seed = seed * 1103515245u + 12345u;
        int width = 1 + static_cast<int>(seed >> 27) % 31;
        uint32_t value = (seed * 2654435761u) & ((1u << width) - 1);
        put_bits(&tbs, value, 1u << (width - 1));
        fields.push_back({value, width});
    }
    flush_bits_zero(&tbs);
    bits_start_read(&tbs, buf.data(), tbs.pos);
    for (auto [value, width] : fields)
        ASSERT_EQ(get_bits(&tbs, width), static_cast<int32_t>(value));
}
