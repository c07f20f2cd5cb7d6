// The window decoders against the bit-by-bit forms: on encoder streams, cut streams, streams
// with flipped bits and random bytes, and small output areas, both must give the same bytes,
// count and status, and leave bit_state the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"
#include "match/match_copy.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_format.h"
#include "test_rng.h"

// The bit state this program's conversions use, one at a time.
static vandrel::bit_state tbs;

using namespace vandrel;

namespace {

using bytes = std::vector<uint8_t>;

bytes sample(size_t n, uint64_t seed) {
    rng r{seed};
    bytes v;
    while (v.size() < n) {
        uint32_t k = r.below(4);
        if (k == 0) {
            v.insert(v.end(), 1 + r.below(r.below(10) == 0 ? 70000 : 30), r.below(4));
        } else if (k == 1 && v.size() > 2) {
            size_t back = 1 + r.below(static_cast<uint32_t>(v.size() < 30000 ? v.size() : 30000));
            for (uint32_t j = r.below(400); j > 0; --j) v.push_back(v[v.size() - back]);
        } else {
            for (uint32_t j = r.below(100); j > 0; --j)
                v.push_back(static_cast<uint8_t>('a' + r.below(k == 2 ? 3 : 26)));
        }
    }
    v.resize(n);
    return v;
}

bytes encode(int32_t selector, const bytes& data) {
    bytes out(2 * data.size() + 64);
    bits_start_write(&tbs, out.data());
    int status = 0;
    if (selector == sel_j4r9)
        j4r9_encode(&tbs, data.data(), static_cast<int32_t>(data.size()), 0, j4r9_output_limit,
                    0x8000);
    else
        mo7k_encode(&tbs, 12, data.data(), static_cast<int32_t>(data.size()), 0, j4r9_output_limit,
                    0x8000, static_cast<int32_t>(out.size()), &status);
    out.resize(static_cast<size_t>(tbs.pos));
    return out;
}

struct outcome {
    bytes out;
    int32_t count;
    int status;
    bit_state state; // buf as an offset from the stream's start
    bool operator==(const outcome& o) const {
        return out == o.out && count == o.count && status == o.status &&
               state.bits_left == o.state.bits_left && state.pos == o.state.pos &&
               state.buf == o.state.buf && state.cur == o.state.cur;
    }
};

template <class Decode>
outcome run(Decode decode, const bytes& stream, int32_t capacity, uint8_t stale) {
    outcome o;
    o.out.assign(static_cast<size_t>(capacity) + 8, 0xA5);
    tbs.cur = stale;
    bits_start_read(&tbs, stream.data(), static_cast<int32_t>(stream.size()));
    o.count = decode(&tbs, o.out.data(), capacity, &o.status);
    o.state = tbs;
    o.state.buf = reinterpret_cast<uint8_t*>(tbs.buf - stream.data());
    return o;
}

void compare_on(int32_t selector, const bytes& stream, int32_t capacity, uint8_t stale,
                const char* what) {
    auto fast = selector == sel_j4r9 ? j4r9_decode : mo7k_decode;
    auto plain = selector == sel_j4r9 ? j4r9_decode_plain : mo7k_decode_plain;
    outcome want = run(plain, stream, capacity, stale);
    outcome got = run(fast, stream, capacity, stale);
    EXPECT_TRUE(got == want) << what << ": " << stream.size() << " stream bytes, capacity "
                             << capacity << "; count " << got.count << " vs " << want.count
                             << ", status " << got.status << " vs " << want.status << ", pos "
                             << got.state.pos << " vs " << want.state.pos;
}

} // namespace

TEST(DecodersAgainstBitwise, EncoderStreamsWholeAndDamaged) {
    for (int32_t selector : {sel_j4r9, sel_mo7k}) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            bytes data = sample(seed == 1 ? 200000 : 3000 * seed, seed);
            bytes stream = encode(selector, data);
            int32_t n = static_cast<int32_t>(data.size());
            compare_on(selector, stream, n, 0x3C, "whole");
            compare_on(selector, stream, n / 2, 0x3C, "small output area");
            rng r{seed};
            for (int k = 0; k < 20; ++k) {
                bytes cut(stream.begin(),
                          stream.begin() + r.below(static_cast<uint32_t>(stream.size()) + 1));
                compare_on(selector, cut, n, static_cast<uint8_t>(r.next()), "cut");
                bytes flipped = stream;
                for (uint32_t j = 1 + r.below(3); j > 0; --j)
                    flipped[r.below(static_cast<uint32_t>(flipped.size()))] ^=
                        static_cast<uint8_t>(1u << r.below(8));
                compare_on(selector, flipped, n, 0, "flipped");
            }
        }
    }
}

TEST(DecodersAgainstBitwise, RandomAndPatternedBytes) {
    for (int32_t selector : {sel_j4r9, sel_mo7k}) {
        for (uint64_t seed = 1; seed <= 300; ++seed) {
            rng r{seed};
            bytes stream(r.below(300));
            uint32_t style = r.below(4);
            for (auto& b : stream) {
                uint32_t x = r.next();
                b = static_cast<uint8_t>(style == 0   ? x
                                         : style == 1 ? (x & 0x11)
                                         : style == 2 ? (x | 0xEE)
                                                      : (x % 3 == 0 ? 0xFF : 0));
            }
            compare_on(selector, stream, 1 + static_cast<int32_t>(r.below(5000)), 0x81, "random");
        }
    }
}

namespace {

// A mo7k stream of random tokens under the given header, written field by field: lengths
// around the ends of the decoder's gamma table, distances of every width the mask allows
// (some reaching before the output's start), literal runs at every bit offset. Returns the
// stream and the output position after each run, for capacities at run boundaries.
bytes mo7k_random_tokens(rng& r, uint32_t dist_mask, int32_t len_bias, int32_t len_variant,
                         int32_t lit_p, int32_t match_p, int32_t runs, std::vector<int32_t>* ends) {
    bytes out(200000);
    bits_start_write(&tbs, out.data());
    put_byte_chain(&tbs, dist_mask);
    put_bits(&tbs, static_cast<uint32_t>(len_bias), 2);
    put_bits(&tbs, static_cast<uint32_t>(len_variant), 1);
    put_bits(&tbs, static_cast<uint32_t>(lit_p), 2);
    put_bits(&tbs, static_cast<uint32_t>(match_p), 2);
    int32_t top = 31 - __builtin_clz(dist_mask); // widest width: top + 1 bits
    int64_t produced = 0;
    for (int32_t run = 0; run < runs; ++run) {
        int32_t n = 1 + static_cast<int32_t>(r.below(r.below(4) == 0 ? 40 : 6));
        put_run_count(&tbs, n, lit_p);
        for (int32_t k = 0; k < n; ++k) put_bits(&tbs, r.next() & 0xFF, 0x80);
        produced += n;
        ends->push_back(static_cast<int32_t>(produced));
        int32_t m = 1 + static_cast<int32_t>(r.below(r.below(4) == 0 ? 20 : 3));
        put_run_count(&tbs, m, match_p);
        for (int32_t k = 0; k < m; ++k) {
            int32_t bits =
                1 + static_cast<int32_t>(r.below(static_cast<uint32_t>(top < 16 ? top + 1 : 16)));
            int32_t d = -1 - static_cast<int32_t>(r.next() & ((1u << (bits - 1)) - 1));
            put_distance(&tbs, d, dist_mask);
            uint32_t pick = r.below(8);
            int32_t length = pick < 4   ? 1 + static_cast<int32_t>(r.below(12))
                             : pick < 7 ? 25 + static_cast<int32_t>(r.below(50)) // 11/13-bit codes
                                        : 1 + static_cast<int32_t>(r.below(3000));
            if (len_variant == 1)
                put_gamma_short(&tbs, length);
            else
                put_gamma(&tbs, length);
            produced += length + len_bias;
        }
        ends->push_back(static_cast<int32_t>(produced));
    }
    flush_bits_zero(&tbs);
    out.resize(static_cast<size_t>(tbs.pos));
    return out;
}

} // namespace

// Streams written field by field, so every header, mask width and code length reaches the
// window decoders' table and block paths, with output areas ending on, just before and just
// after a run's end, and the streams cut and damaged.
TEST(DecodersAgainstBitwise, Mo7kFieldsAcrossHeadersAndMasks) {
    // Up to nine widths the distance is read without a loop (0x1FF the most), beyond with it.
    const uint32_t masks[] = {0x1,   0x80,   0x91,       0x4080,     0x2AAA, 0x1FF,
                              0x3FF, 0x7FFF, 0xFFFFFFFF, 0x80000001, 0x8421};
    uint64_t seed = 1;
    for (uint32_t mask : masks) {
        for (int32_t variant = 0; variant < 2; ++variant) {
            for (int32_t params = 0; params < 4; ++params) {
                rng r{seed++};
                std::vector<int32_t> ends;
                bytes stream =
                    mo7k_random_tokens(r, mask, params, variant, params, 3 - params, 40, &ends);
                const int32_t room = ends.back() + 64;
                compare_on(sel_mo7k, stream, room, 0x5A, "whole");
                for (int k = 0; k < 6; ++k) {
                    int32_t at = ends[r.below(static_cast<uint32_t>(ends.size()))];
                    for (int32_t delta : {-1, 0, 1})
                        if (at + delta >= 0)
                            compare_on(sel_mo7k, stream, at + delta, 0, "capacity");
                    bytes cut(stream.begin(),
                              stream.begin() + r.below(static_cast<uint32_t>(stream.size()) + 1));
                    compare_on(sel_mo7k, cut, room, 0, "cut");
                    bytes flipped = stream;
                    flipped[r.below(static_cast<uint32_t>(flipped.size()))] ^=
                        static_cast<uint8_t>(1u << r.below(8));
                    compare_on(sel_mo7k, flipped, room, 0, "flipped");
                }
            }
        }
    }
}

// j4r9 tokens of every length form and of 1 to 8 distance groups (the decoder gathers up to
// five at once), with cuts and output areas ending at token boundaries.
TEST(DecodersAgainstBitwise, J4r9LengthFormsAndDistanceGroups) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        rng r{seed};
        bytes out(100000);
        bits_start_write(&tbs, out.data());
        std::vector<int32_t> ends;
        int32_t produced = 0;
        for (int k = 0; k < 300; ++k) {
            if (produced == 0 || r.below(3) == 0) {
                put_bits(&tbs, 0x100 | (r.next() & 0xFF), 0x100);
                produced += 1;
            } else {
                put_bits(&tbs, 0, 1);
                uint32_t form = r.below(5);
                int32_t length;
                if (form == 0) {
                    length = 1 + static_cast<int32_t>(r.below(3));
                    put_bits(&tbs, static_cast<uint32_t>(length), 2);
                } else if (form == 1) {
                    length = 4 + static_cast<int32_t>(r.below(15));
                    put_bits(&tbs, static_cast<uint32_t>(length - 3), 0x20);
                } else if (form == 2) {
                    length = 19 + static_cast<int32_t>(r.below(255));
                    put_bits(&tbs, static_cast<uint32_t>(length - 18), 0x2000);
                } else if (form == 3) {
                    length = 128 + static_cast<int32_t>(r.below(2000));
                    put_bits(&tbs, 0, 0x4000);
                    put_bits(&tbs, static_cast<uint32_t>(length), 0x8000);
                } else { // the bit-count form, k from 1 to 11
                    int32_t bits = 1 + static_cast<int32_t>(r.below(11));
                    length = (1 << bits) | static_cast<int32_t>(r.next() & ((1u << bits) - 1));
                    put_bits(&tbs, 0, 0x4000);
                    put_bits(&tbs, static_cast<uint32_t>(bits), 0x8000);
                    put_bits(&tbs, static_cast<uint32_t>(length), 1u << (bits - 1));
                }
                int32_t groups = 1 + static_cast<int32_t>(r.below(r.below(4) == 0 ? 8 : 5));
                for (int32_t g = 0; g < groups; ++g)
                    put_bits(&tbs, (r.next() & 7) << 1 | (g + 1 < groups ? 1 : 0), 8);
                produced += length;
            }
            ends.push_back(produced);
        }
        flush_bits_one(&tbs);
        out.resize(static_cast<size_t>(tbs.pos));
        const int32_t room = ends.back() + 64;
        compare_on(sel_j4r9, out, room, 0x11, "whole");
        for (int k = 0; k < 10; ++k) {
            int32_t at = ends[r.below(static_cast<uint32_t>(ends.size()))];
            for (int32_t delta : {-1, 0, 1}) compare_on(sel_j4r9, out, at + delta, 0, "capacity");
            bytes cut(out.begin(), out.begin() + r.below(static_cast<uint32_t>(out.size()) + 1));
            compare_on(sel_j4r9, cut, room, 0, "cut");
        }
    }
}

// The match copy against the byte-at-a-time copy, for every distance up to 40 and lengths
// around the block sizes, between guard bytes that must stay untouched.
TEST(DecodersAgainstBitwise, MatchCopyEqualsByteByByte) {
    rng r{7};
    for (int32_t back = 1; back <= 40; ++back) {
        for (int32_t length = 1; length <= 70; ++length) {
            bytes want(back + length + 16), got;
            for (auto& b : want) b = static_cast<uint8_t>(r.next());
            got = want;
            for (int32_t k = 0; k < length; ++k) want[back + k] = want[k];
            copy_match(got.data() + back, -back, length);
            ASSERT_EQ(got, want) << "distance -" << back << ", length " << length;
        }
    }
}
