// The whole-field bit writer and reader against their bit-at-a-time definitions: after every
// call the four fields of bit_state, the result and the stored bytes must be the same, on
// random field widths, stale bits from an earlier run, and reads that run past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bits/bit_stream.h"
#include "test_rng.h"

// The bit state this program's conversions use, one at a time.
static vandrel::bit_state tbs;

using namespace vandrel;

namespace {

// The definitions, over a record of their own.
void put_bits_bitwise(bit_state& s, uint32_t value, uint32_t top_mask) {
    for (uint32_t m = top_mask; m != 0; m >>= 1) {
        s.cur = static_cast<uint8_t>((s.cur << 1) | ((value & m) != 0));
        if (--s.bits_left == 0) {
            s.bits_left = 8;
            s.buf[s.pos++] = s.cur;
        }
    }
}

int32_t get_bits_onto_bitwise(bit_state& s, int32_t n, uint32_t acc) {
    for (; n > 0; --n) {
        if (s.bits_left == 8) {
            if (--s.pos < 0) return -1;
            s.cur = *s.buf++;
        }
        if (--s.bits_left == 0) s.bits_left = 8;
        acc = (acc << 1) | (s.cur >> 7);
        s.cur = static_cast<uint8_t>(s.cur << 1);
    }
    return static_cast<int32_t>(acc);
}

// Same fields; buf compared as an offset from each run's own buffer.
void expect_same(const bit_state& want, const uint8_t* want_base, const uint8_t* got_base,
                 int step) {
    ASSERT_EQ(tbs.bits_left, want.bits_left) << "step " << step;
    ASSERT_EQ(tbs.pos, want.pos) << "step " << step;
    ASSERT_EQ(tbs.cur, want.cur) << "step " << step;
    ASSERT_EQ(tbs.buf - got_base, want.buf - want_base) << "step " << step;
}

} // namespace

TEST(BitWriterAgainstBitwise, SameBytesAndState) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        rng r{seed};
        std::vector<uint8_t> want_out(4096, 0xEE), got_out(4096, 0xEE);
        uint8_t stale = static_cast<uint8_t>(r.next());
        bit_state want = {8, 0, want_out.data(), stale};
        tbs.cur = stale; // bits of an earlier run
        bits_start_write(&tbs, got_out.data());
        for (int step = 0; step < 300; ++step) {
            uint32_t k = r.next() % 100;
            if (k < 3) {
                flush_bits_one(&tbs);
                if (want.bits_left != 8) {
                    int b = want.bits_left;
                    want.buf[want.pos++] = static_cast<uint8_t>(((want.cur << 1) | 1) << (b - 1));
                }
                want.bits_left = 8;
            } else if (k < 5) {
                flush_bits_zero(&tbs);
                if (want.bits_left != 8) {
                    int b = want.bits_left;
                    want.buf[want.pos++] = static_cast<uint8_t>((want.cur << 1) << (b - 1));
                }
                want.bits_left = 8;
            } else {
                uint32_t top = 1u << (r.next() % 31); // 1 to 2^30
                uint32_t value = r.next() ^ (r.next() << 16);
                put_bits(&tbs, value, top);
                put_bits_bitwise(want, value, top);
            }
            expect_same(want, want_out.data(), got_out.data(), step);
        }
        EXPECT_EQ(got_out, want_out) << "seed " << seed;
    }
}

TEST(BitReaderAgainstBitwise, SameValuesAndStateUpToAndPastTheEnd) {
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        rng r{seed};
        int32_t len = static_cast<int32_t>(r.next() % 24); // 0 included
        std::vector<uint8_t> stream(static_cast<size_t>(len) + 8);
        for (auto& b : stream) b = static_cast<uint8_t>(r.next());
        uint8_t stale = static_cast<uint8_t>(r.next());
        bit_state want = {8, len, stream.data(), stale};
        tbs.cur = stale;
        bits_start_read(&tbs, stream.data(), len);
        for (int step = 0; step < 60; ++step) {
            int32_t n = 1 + static_cast<int32_t>(r.next() % (r.next() % 4 == 0 ? 32 : 9));
            uint32_t acc = r.next() % 3 == 0 ? 0xFFFFFFFFu : r.next() % 2;
            int32_t got = get_bits_onto(&tbs, n, acc);
            ASSERT_EQ(got, get_bits_onto_bitwise(want, n, acc)) << "seed " << seed << " n " << n;
            expect_same(want, stream.data(), stream.data(), step);
        }
        EXPECT_LT(tbs.pos, 0); // every seed reads past its end
    }
}

TEST(BitWriterAgainstBitwise, WholeBytesAsEightBitFields) {
    for (uint64_t seed = 1; seed <= 50; ++seed) {
        rng r{seed};
        std::vector<uint8_t> data(1 + r.next() % 40);
        for (auto& b : data) b = static_cast<uint8_t>(r.next());
        uint32_t lead_bits = r.next() % 8; // 0 to 7 bits pending before the bytes
        uint32_t lead = r.next();
        std::vector<uint8_t> want(64, 0xEE), got(64, 0xEE);
        bit_state want_state;
        for (int side = 0; side < 2; ++side) {
            bits_start_write(&tbs, side == 0 ? want.data() : got.data());
            if (lead_bits > 0) put_bits(&tbs, lead, 1u << (lead_bits - 1));
            if (side == 0) {
                for (uint8_t b : data) put_bits(&tbs, b, 0x80);
                want_state = tbs;
            } else {
                put_bytes(&tbs, data.data(), static_cast<int32_t>(data.size()));
            }
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(tbs.pos, want_state.pos);
        EXPECT_EQ(tbs.bits_left, want_state.bits_left);
        EXPECT_EQ(tbs.cur, want_state.cur);
    }
}

// Parts written apart and joined with bits_append give the bits put one by one: parts of 0 to
// 300 bits (the word-at-a-time copy and its tail), behind 0 to 7 pending bits, and fields put
// through the accumulator between them.
TEST(BitWriterAgainstBitwise, AppendedPartsAsBitByBit) {
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        rng r{seed};
        std::vector<uint8_t> want_out(2048, 0xEE), got_out(2048, 0xEE);
        bit_state want = {8, 0, want_out.data(), 0};
        bits_start_write(&tbs, got_out.data());
        bit_accumulator a = bits_take(&tbs);
        for (int step = 0; step < 30; ++step) {
            uint32_t lead = r.next() % 8;
            if (lead > 0) {
                uint32_t v = r.next() & ((1u << lead) - 1);
                bits_put(&a, v, static_cast<int32_t>(lead));
                put_bits_bitwise(want, v, 1u << (lead - 1));
            }
            int64_t nbits = r.next() % 301;
            std::vector<uint8_t> part(static_cast<size_t>(nbits / 8 + 1));
            for (auto& b : part) b = static_cast<uint8_t>(r.next());
            bits_append(&a, part.data(), nbits);
            for (int64_t k = 0; k < nbits; ++k)
                put_bits_bitwise(want, (part[static_cast<size_t>(k / 8)] >> (7 - k % 8)) & 1, 1);
        }
        bits_give_back(&tbs, &a);
        expect_same(want, want_out.data(), got_out.data(), 0);
        EXPECT_EQ(got_out, want_out) << "seed " << seed;
    }
}
