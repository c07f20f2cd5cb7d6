// The window decoders against the bit-by-bit forms: on encoder streams, cut streams, streams
// with flipped bits and random bytes, and small output areas, both must give the same bytes,
// count and status, and leave bit_state the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"
#include "mo7k/mo7k.h"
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
