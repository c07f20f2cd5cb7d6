// The C interface of vandrel.h: members against operation 5 and cmp_main, round trips of
// every size through the whole-buffer and the incremental calls, the bound, and a status of
// its own for each failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "entry/convert.h"
#include "entry/file_io.h"
#include "entry/members.h"
#include "test_rng.h"
#include "vandrel.h"

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// Text-like lines with repeats, and every megabyte a stretch of noise.
bytes sample(size_t n, uint64_t seed) {
    // Ten entries, matching r.below(10) below: a word added here is never drawn until that number
    // grows too. The longest is 7 bytes, which the noise test in sample relies on.
    static const char* words[] = {"alpha ",  "beta ",  "gamma ", "delta ", "member ",
                                  "stream ", "0x3f, ", "\n",     "<tag>",  "</tag>\n"};
    rng r{seed};
    bytes v;
    v.reserve(n);
    while (v.size() < n) {
        // The subtraction is unsigned: below 524288 it wraps to a huge value, so the test holds
        // only from 524288 to 524303 bytes into a megabyte. Words are at most 7 bytes, so the size
        // cannot step over that window of 16, and the 65536 bytes of noise carry it well past.
        // Samples under 524288 bytes have no noise.
        if (v.size() % 1048576 - 524288 < 16) {
            for (int k = 0; k < 65536 && v.size() < n; ++k) v.push_back(uint8_t(r.next()));
            continue;
        }
        const char* w = words[r.below(10)];
        for (const char* p = w; *p && v.size() < n; ++p) v.push_back(uint8_t(*p));
    }
    return v;
}

// Bytes with no planned repeats, for the tests that need input the codecs cannot shrink. The same
// seed gives the same bytes, so a failure can be repeated.
bytes noise(size_t n, uint64_t seed) {
    rng r{seed};
    bytes v(n);
    for (auto& b : v) b = uint8_t(r.next() >> 7);
    return v;
}

// Compresses at level 6 into a buffer of vandrel_compress_bound bytes, then cuts it to the length
// written. A failed call is recorded by EXPECT_EQ, but the function still returns, so the caller
// goes on with whatever length was reported.
bytes compress(const bytes& data, int codec, int threads = 1) {
    bytes out(vandrel_compress_bound(data.size()));
    size_t w = 0;
    EXPECT_EQ(
        vandrel_compress(data.data(), data.size(), out.data(), out.size(), &w, codec, 6, threads),
        VANDREL_OK);
    out.resize(w);
    return out;
}

// Gives back the status instead of checking it, because the failure tests expect errors. out is
// cut to the reported length on failure too, which lets a caller see what was delivered before the
// error, as with trailing garbage.
int decompress(const bytes& packed, bytes* out, size_t cap) {
    out->assign(cap, 0);
    size_t w = 0;
    int st = vandrel_decompress(packed.data(), packed.size(), out->data(), cap, &w);
    out->resize(w);
    return st;
}

// Operation 5 on data, as cmp_main runs it.
bytes operation5(const bytes& data, int32_t selector) {
    // convert takes its input from in and leaves its result there, so the one buffer serves both
    // ways and is cut to n at the end. data must fit in buffer_size, as nothing here checks it;
    // the callers pass at most one member's input.
    bytes in(vandrel::buffer_size), work(vandrel::work_buffer_size);
    std::copy(data.begin(), data.end(), in.begin());
    int32_t n = 0;
    EXPECT_EQ(vandrel::convert(in.data(), data.size(), work.data(), selector, 5, &n), 0);
    in.resize(size_t(n));
    return in;
}

// Each member's length, found by decoding it.
std::vector<size_t> member_lengths(const bytes& packed) {
    std::vector<size_t> lengths;
    bytes out(vandrel::buffer_size);
    // Members lie back to back with no index, so the start of the next one is known only after
    // decoding the current one: at moves on by the length that decode_member reports.
    for (size_t at = 0; at < packed.size();) {
        int32_t len = 0;
        uint32_t size = 0;
        EXPECT_EQ(
            vandrel::decode_member(packed.data() + at, packed.size() - at, out.data(), &len, &size),
            VANDREL_OK);
        // A length of zero or less would keep at in place and loop forever. Stopping leaves the
        // list short, and the callers' checks on the count or the total then fail.
        if (len <= 0) break;
        lengths.push_back(size_t(len));
        at += size_t(len);
    }
    return lengths;
}

// at + n must not go past the end of v, because the iterators are not checked.
bytes slice(const bytes& v, size_t at, size_t n) {
    return bytes(v.begin() + at, v.begin() + at + n);
}

// a is taken by value and extended, so the caller's own vector stays as it was and calls can be
// nested.
bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Through the incremental encoder, input fed `piece` bytes at a time, output taken `take`
// bytes at a time.
bytes encode_pieces(const bytes& data, int codec, size_t piece, size_t take, int threads = 1) {
    // Level 0 is passed here while compress passes 6, and the tests demand the same bytes from
    // both, so the two must select the same compression.
    vandrel_encoder* e = nullptr;
    EXPECT_EQ(vandrel_encoder_new(&e, codec, 0, threads), VANDREL_OK);
    bytes out, buf(take);
    auto drain = [&] {
        size_t got;
        // One take returns at most buf.size() bytes, so it is repeated until it yields none. take
        // must be above zero, since the encoder refuses an empty buffer with VANDREL_BAD_ARGS.
        do {
            EXPECT_EQ(vandrel_encoder_take(e, buf.data(), buf.size(), &got), VANDREL_OK);
            out.insert(out.end(), buf.begin(), buf.begin() + long(got));
        } while (got > 0);
    };
    for (size_t at = 0; at < data.size();) {
        size_t n = std::min(piece, data.size() - at), used = 0;
        EXPECT_EQ(vandrel_encoder_feed(e, data.data() + at, n, &used), VANDREL_OK);
        // feed may accept less than it was offered. Only then is the output drained, and the rest
        // is offered again from the new at; as long as input is accepted whole, output is left to
        // pile up inside the encoder.
        at += used;
        if (used < n) drain();
    }
    // Draining after finish collects the output still held back. Even empty input yields a member
    // this way, though feed was never called.
    EXPECT_EQ(vandrel_encoder_finish(e), VANDREL_OK);
    drain();
    vandrel_encoder_free(e);
    return out;
}

// Through the decoder's own buffers (room and commit, peek and skip), `piece` bytes placed
// at a time and at most `take` skipped at a time; *final is the status of the last peek.
bytes decode_in_place(const bytes& packed, size_t piece, size_t take, int* final,
                      vandrel_info* info) {
    vandrel_decoder* d = nullptr;
    EXPECT_EQ(vandrel_decoder_new(&d), VANDREL_OK);
    bytes out;
    int st = VANDREL_OK;
    auto drain = [&] {
        for (;;) {
            const void* p = nullptr;
            size_t n = 0;
            // st is set by each peek, so when the loop ends it holds the status of the peek that
            // found no bytes. Decoded bytes are therefore consumed before an error ends the outer
            // loop.
            st = vandrel_decoder_peek(d, &p, &n);
            if (n == 0) break;
            // Skipping less than was offered is allowed: with 10 bytes ready and a take of 4, the
            // rounds consume 4, 4 and 2, and each new peek starts at the first byte not yet
            // skipped.
            size_t k = std::min(n, take);
            const uint8_t* b = static_cast<const uint8_t*>(p);
            out.insert(out.end(), b, b + k);
            EXPECT_EQ(vandrel_decoder_skip(d, k), VANDREL_OK);
        }
    };
    for (size_t at = 0; at < packed.size() && st == VANDREL_OK;) {
        void* p = nullptr;
        size_t room = 0;
        // The decoder may grant less than was asked, even nothing. at moves by the room granted,
        // and the drain that follows consumes output, so that the next round can be given room.
        st = vandrel_decoder_room(d, std::min(piece, packed.size() - at), &p, &room);
        if (st != VANDREL_OK) break;
        if (room > 0) {
            std::memcpy(p, packed.data() + at, room);
            st = vandrel_decoder_commit(d, room);
            at += room;
        }
        drain();
    }
    // Input cut short shows up only here: until finish the decoder cannot know that no more bytes
    // will come. finish itself is expected to succeed, and the drain after it brings out the final
    // status, for empty input too.
    if (st == VANDREL_OK) {
        EXPECT_EQ(vandrel_decoder_finish(d), VANDREL_OK);
        drain();
    }
    vandrel_decoder_info(d, info);
    vandrel_decoder_free(d);
    *final = st;
    return out;
}

// Through the incremental decoder; *final is the status of the last take. The same input
// through the decoder's own buffers must give the same bytes, status and account.
bytes decode_pieces(const bytes& packed, size_t piece, size_t take, int* final,
                    vandrel_info* info = nullptr) {
    int direct_final = 0;
    vandrel_info direct_info;
    // Running the other path first means each test that calls decode_pieces covers both interfaces
    // with the same piece and take sizes.
    bytes direct = decode_in_place(packed, piece, take, &direct_final, &direct_info);
    vandrel_decoder* d = nullptr;
    EXPECT_EQ(vandrel_decoder_new(&d), VANDREL_OK);
    bytes out, buf(take);
    int st = VANDREL_OK;
    auto drain = [&] {
        size_t got;
        do {
            st = vandrel_decoder_take(d, buf.data(), buf.size(), &got);
            out.insert(out.end(), buf.begin(), buf.begin() + long(got));
        } while (got > 0);
    };
    for (size_t at = 0; at < packed.size() && st == VANDREL_OK;) {
        size_t n = std::min(piece, packed.size() - at), used = 0;
        // The drain below overwrites this status with that of its last take, so a decoding error
        // has to be reported by take as well to end the loop. A partly accepted piece is offered
        // again from the new at.
        st = vandrel_decoder_feed(d, packed.data() + at, n, &used);
        at += used;
        drain();
    }
    if (st == VANDREL_OK) {
        EXPECT_EQ(vandrel_decoder_finish(d), VANDREL_OK);
        drain();
    }
    vandrel_info own;
    vandrel_decoder_info(d, &own);
    // The account is always read, because the comparison below needs it; the caller's copy is
    // optional.
    if (info) *info = own;
    vandrel_decoder_free(d);
    *final = st;
    EXPECT_TRUE(direct == out) << "in place: " << direct.size() << " bytes, " << out.size();
    EXPECT_EQ(direct_final, st);
    EXPECT_EQ(direct_info.members, own.members);
    EXPECT_EQ(direct_info.decoded_size, own.decoded_size);
    EXPECT_EQ(direct_info.member_bytes, own.member_bytes);
    EXPECT_EQ(direct_info.trailing_bytes, own.trailing_bytes);
    return out;
}

// ---- Members

TEST(ApiMembers, InputThatFitsIsOneMemberEqualToOperation5) {
    // The sizes run from empty input, which still makes a member, to the largest input one member
    // may hold. Equality with operation5 also means that nothing is added around a single member.
    for (int codec : {VANDREL_J4R9, VANDREL_MO7K}) {
        for (size_t n :
             {size_t{0}, size_t{1}, size_t{3}, size_t{100000}, size_t{VANDREL_MEMBER_MAX}}) {
            bytes data = sample(n, n + 1);
            EXPECT_EQ(compress(data, codec), operation5(data, codec)) << codec << " " << n;
        }
    }
    bytes abc = {'a', 'b', 'c'};
    bytes j4r9 = compress(abc, VANDREL_J4R9);
    // 24 bytes are the 20-byte header and 4 bytes of stream. The status tests cut the same member
    // at offsets that rest on this layout.
    ASSERT_EQ(j4r9.size(), 24u);
    EXPECT_EQ(slice(j4r9, 20, 4), (bytes{0xB0, 0xD8, 0xAC, 0x70}));
}

// A large input of mixed text and noise: members of at most VANDREL_MEMBER_MAX bytes, each one
// operation 5 of its slice and each decoding alone through cmp_main to that slice.
TEST(ApiMembers, EveryMemberIsOperation5OfItsSliceAndDecodesAloneThroughCmpMain) {
    // 13,000,000 bytes in all. The header check refuses sizes above 4194304, and 13,000,000 /
    // 4194304 is about 3.1, so at least four members are needed. The text comes first and the
    // noise after it, so both kinds of member occur.
    bytes data = cat(sample(5000000, 7), noise(8000000, 8));
    // The process id in the name keeps test processes running side by side out of each other's
    // files.
    fs::path dir = fs::temp_directory_path() / ("vandrel_api_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int codec : {VANDREL_J4R9, VANDREL_MO7K}) {
        bytes packed = compress(data, codec);
        std::vector<size_t> lengths = member_lengths(packed);
        ASSERT_GE(lengths.size(), 4u);
        size_t at = 0, in_at = 0;
        bool halved = false;
        for (size_t len : lengths) {
            bytes member = slice(packed, at, len);
            // The decoded size stands in header bytes 16 to 19, lowest byte first. Building it by
            // shifts gives the same value whatever the byte order of the machine.
            uint32_t size = uint32_t(member[16]) | uint32_t(member[17]) << 8 |
                            uint32_t(member[18]) << 16 | uint32_t(member[19]) << 24;
            ASSERT_LE(size, uint32_t(VANDREL_MEMBER_MAX));
            // A member below the maximum that is not the last shows that the encoder took a
            // smaller slice than it could have. The second condition leaves out the final member,
            // which may be short simply because the input ends.
            if (size < VANDREL_MEMBER_MAX && in_at + size < data.size()) halved = true;
            bytes part = slice(data, in_at, size);
            EXPECT_EQ(member, operation5(part, codec));
            std::string in = (dir / "m.vdr").string(), out = (dir / "m.out").string();
            // The stream is a temporary, destroyed at the end of this statement, so the file is
            // flushed and closed before convert_file opens it.
            std::ofstream(in, std::ios::binary)
                .write(reinterpret_cast<const char*>(member.data()), long(member.size()));
            ASSERT_EQ(vandrel::convert_file(in.c_str(), out.c_str(), codec, 3), 0);
            std::ifstream f(out, std::ios::binary);
            bytes back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(back == part) << "member at " << at;
            at += len;
            in_at += size;
        }
        // Both totals must come out exactly: the members cover the packed bytes without a gap, and
        // their slices cover the input without loss or overlap.
        EXPECT_EQ(at, packed.size());
        EXPECT_EQ(in_at, data.size());
        EXPECT_TRUE(halved) << "the noise should not fit a whole member";
    }
    fs::remove_all(dir);
}

// Compares every result with the single-threaded one. The 13,500,000 bytes fill several members,
// with noise between two stretches of text, so the places where members are cut must not depend on
// the number of threads either. The incremental encoder with three threads is held to the same
// bytes.
TEST(ApiMembers, OutputDoesNotDependOnTheThreadCount) {
    bytes data = cat(sample(6000000, 3), cat(noise(4500000, 4), sample(3000000, 5)));
    for (int codec : {VANDREL_J4R9, VANDREL_MO7K}) {
        bytes one = compress(data, codec, 1);
        for (int threads : {0, 2, 3, 8})
            EXPECT_TRUE(compress(data, codec, threads) == one) << threads;
        EXPECT_TRUE(encode_pieces(data, codec, 1 << 20, 1 << 16, 3) == one);
    }
}

// Levels 7 to 9: each member is convert_level's operation 5 of its slice at that level, the
// whole never larger than at level 6, read back by the decoder; the incremental encoder gives
// the same bytes.
TEST(ApiLevels, MembersAreConvertLevelOfTheirSlices) {
    bytes data = sample(4500000, 21);
    auto at_level = [](const bytes& d, int codec, int level, int threads) {
        bytes out(vandrel_compress_bound(d.size()));
        size_t w = 0;
        EXPECT_EQ(
            vandrel_compress(d.data(), d.size(), out.data(), out.size(), &w, codec, level, threads),
            VANDREL_OK);
        out.resize(w);
        return out;
    };
    for (int codec : {VANDREL_J4R9, VANDREL_MO7K}) {
        bytes packed = at_level(data, codec, 9, 2);
        // Strictly smaller is demanded for this input, so a level 9 that merely repeated level 6
        // would fail.
        EXPECT_LT(packed.size(), compress(data, codec).size());
        std::vector<size_t> lengths = member_lengths(packed);
        ASSERT_EQ(lengths.size(), 2u);
        size_t at = 0, in_at = 0;
        for (size_t len : lengths) {
            // Each slice but the last is assumed to be a full VANDREL_MEMBER_MAX. That holds for
            // this compressible text, as the count of two members confirms; input cut into smaller
            // slices would need the size from the header instead.
            size_t size = std::min<size_t>(VANDREL_MEMBER_MAX, data.size() - in_at);
            bytes in(vandrel::buffer_size), work(vandrel::work_buffer_size);
            std::copy(data.begin() + long(in_at), data.begin() + long(in_at + size), in.begin());
            int32_t n = 0;
            ASSERT_EQ(vandrel::convert_level(in.data(), size, work.data(), codec, 5, 9, &n), 0);
            in.resize(size_t(n));
            EXPECT_TRUE(slice(packed, at, len) == in) << "member at " << at;
            at += len;
            in_at += size;
        }
        bytes back;
        EXPECT_EQ(decompress(packed, &back, data.size()), VANDREL_OK);
        EXPECT_TRUE(back == data);
    }
    bytes small = sample(300000, 22);
    vandrel_encoder* e = nullptr;
    ASSERT_EQ(vandrel_encoder_new(&e, VANDREL_MO7K, 8, 1), VANDREL_OK);
    size_t used = 0, got = 0;
    EXPECT_EQ(vandrel_encoder_feed(e, small.data(), small.size(), &used), VANDREL_OK);
    // The whole input has to be accepted in one call, because the code below finishes at once and
    // never offers a remainder.
    EXPECT_EQ(used, small.size());
    EXPECT_EQ(vandrel_encoder_finish(e), VANDREL_OK);
    bytes out(vandrel_compress_bound(small.size())), packed;
    do {
        EXPECT_EQ(vandrel_encoder_take(e, out.data(), out.size(), &got), VANDREL_OK);
        packed.insert(packed.end(), out.begin(), out.begin() + long(got));
    } while (got > 0);
    vandrel_encoder_free(e);
    EXPECT_TRUE(packed == at_level(small, VANDREL_MO7K, 8, 1));
}

// ---- Round trips

TEST(ApiRoundTrip, WholeBuffersOfEverySize) {
    // The sizes sit on both sides of the member limit, where an input goes from one member to two,
    // and also cover empty input and inputs of several members.
    const size_t sizes[] = {0,
                            1,
                            2,
                            255,
                            4096,
                            VANDREL_MEMBER_MAX - 1,
                            VANDREL_MEMBER_MAX,
                            VANDREL_MEMBER_MAX + 1,
                            4194304,
                            2 * size_t{VANDREL_MEMBER_MAX} + 7,
                            20000000};
    for (int codec : {VANDREL_J4R9, VANDREL_MO7K}) {
        for (size_t n : sizes) {
            bytes data = sample(n, n * 31 + 5);
            bytes packed = compress(data, codec, 0);
            bytes back;
            // The capacity is exactly n, so the decoder must manage without spare room after the
            // last byte; for n = 0 it gets no room at all.
            ASSERT_EQ(decompress(packed, &back, n), VANDREL_OK) << codec << " " << n;
            EXPECT_TRUE(back == data) << codec << " " << n;
            // Starts at 1 so that the case n = 0 fails if the call leaves the variable untouched.
            uint64_t size = 1;
            EXPECT_EQ(vandrel_decoded_size(packed.data(), packed.size(), &size), VANDREL_OK);
            EXPECT_EQ(size, n);
        }
    }
}

// Piece and take sizes are paired unevenly, so that either the input or the output side is the
// slow one: 7 bytes in against 4096 out, or 4096 in against 1 out across a member edge. The packed
// bytes must equal the whole-buffer result, so the feeding pattern may not influence where members
// are cut.
TEST(ApiRoundTrip, IncrementalInPiecesFromOneByteToOneMegabyte) {
    struct {
        size_t n, piece, take;
    } cases[] = {
        {70000, 1, 1},
        {300000, 7, 4096},
        {VANDREL_MEMBER_MAX + 5, 4096, 1},
        {9000000, 65537, 65536},
        {20000000, 1 << 20, 1 << 20},
        {0, 1, 1},
    };
    for (int codec : {VANDREL_J4R9, VANDREL_MO7K}) {
        for (auto c : cases) {
            bytes data = sample(c.n, c.n + 11);
            bytes whole = compress(data, codec);
            bytes packed = encode_pieces(data, codec, c.piece, c.take);
            EXPECT_TRUE(packed == whole) << codec << " " << c.n << " " << c.piece;
            int st;
            bytes back = decode_pieces(packed, c.piece, c.take, &st);
            EXPECT_EQ(st, VANDREL_OK);
            EXPECT_TRUE(back == data) << codec << " " << c.n << " " << c.piece;
        }
    }
}

TEST(ApiRoundTrip, JoinedMembersDecodeToTheJoinedInputs) {
    // c is empty but still adds a member, which decodes to nothing. The codecs are mixed as well,
    // so the decoder has to take the codec from each member's header.
    bytes a = sample(5000000, 1), b = sample(1000, 2), c = bytes();
    bytes packed =
        cat(cat(compress(a, VANDREL_MO7K), compress(b, VANDREL_J4R9)), compress(c, VANDREL_MO7K));
    bytes back;
    ASSERT_EQ(decompress(packed, &back, a.size() + b.size()), VANDREL_OK);
    EXPECT_TRUE(back == cat(a, b));
    vandrel_info info;
    ASSERT_EQ(vandrel_scan(packed.data(), packed.size(), &info), VANDREL_OK);
    // a needs two members because 5,000,000 bytes exceed the limit of one; b and the empty c add
    // one each.
    EXPECT_EQ(info.members, 4u);
    // codecs is a set of bits, with bit number codec set for each codec found.
    EXPECT_EQ(info.codecs, (1 << VANDREL_J4R9) | (1 << VANDREL_MO7K));
    EXPECT_EQ(info.member_bytes, packed.size());
    EXPECT_EQ(info.decoded_size, a.size() + b.size());
    int st;
    EXPECT_TRUE(decode_pieces(packed, 333, 777, &st) == cat(a, b));
    EXPECT_EQ(st, VANDREL_OK);
}

// ---- Bound

TEST(ApiBound, HoldsForIncompressibleInput) {
    for (int codec : {VANDREL_J4R9, VANDREL_MO7K}) {
        for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{3728252}, size_t{3728253},
                         size_t{VANDREL_MEMBER_MAX}, size_t{9000001}}) {
            bytes data = noise(n, n + 99);
            // One byte more than the bound, so that an overrun by one still succeeds and is caught
            // by the comparison of w below.
            bytes out(vandrel_compress_bound(n) + 1);
            size_t w = 0;
            ASSERT_EQ(vandrel_compress(data.data(), n, out.data(), out.size(), &w, codec, 6, 0),
                      VANDREL_OK);
            EXPECT_LE(w, vandrel_compress_bound(n)) << codec << " " << n;
            bytes back;
            ASSERT_EQ(decompress(slice(out, 0, w), &back, n), VANDREL_OK);
            EXPECT_TRUE(back == data);
        }
    }
    // No size_t can hold a bound for this input, and the answer is 0. Real bounds are never 0,
    // since even empty input makes a member with a header, so a caller can take 0 as a refusal.
    EXPECT_EQ(vandrel_compress_bound(SIZE_MAX), 0u);
}

// ---- Statuses

bytes le_size(bytes member, uint32_t size) {
    // Writes the size lowest byte first into header bytes 16 to 19: 4194305 is 0x00400001, stored
    // as 01 00 40 00. member is a copy, so the caller's one stays valid.
    for (int i = 0; i < 4; ++i) member[16 + i] = uint8_t(size >> (8 * i));
    return member;
}

// Each damaged input goes through the whole-buffer call and, by decode_pieces, through both
// incremental ways, and all must agree on the status. The parts after the table cover what the
// table cannot: what is delivered before trailing garbage, small buffers, bad arguments and calls
// out of order.
TEST(ApiStatus, EachFailureHasItsOwn) {
    bytes abc = {'a', 'b', 'c'}, aaaa = {'a', 'a', 'a', 'a'};
    // j is 24 bytes long, a 20-byte header and 4 of stream. Cutting it at 12 therefore lands
    // inside the header, and cutting at 23 removes just the last stream byte.
    bytes j = compress(abc, VANDREL_J4R9), m = compress(sample(5000, 1), VANDREL_MO7K);
    bytes back;
    struct {
        const char* what;
        bytes input;
        int status;
    } cases[] = {
        {"empty input", {}, VANDREL_NOT_COMPRESSED},
        {"no header", abc, VANDREL_NOT_COMPRESSED},
        {"cut header", slice(j, 0, 12), VANDREL_TRUNCATED},
        {"cut stream", slice(j, 0, 23), VANDREL_TRUNCATED},
        {"cut mo7k stream", slice(m, 0, m.size() - 1), VANDREL_TRUNCATED},
        {"size above 4 MiB", le_size(j, 4194305), VANDREL_BAD_HEADER},
        {"a match past the header's size", le_size(compress(aaaa, VANDREL_J4R9), 2),
         VANDREL_LENGTH_MISMATCH},
        {"j4r9 fill bit set", cat(slice(j, 0, 23), {0x71}), VANDREL_BAD_FILL},
        {"j4r9 fill bits zero", cat(slice(j, 0, 23), {0x60}), VANDREL_BAD_FILL},
        {"cut second member", cat(j, slice(j, 0, 22)), VANDREL_TRUNCATED},
        {"trailing zeros", cat(j, bytes(100, 0)), VANDREL_TRAILING_GARBAGE},
        {"trailing byte", cat(j, {'x'}), VANDREL_TRAILING_GARBAGE},
    };
    for (auto& c : cases) {
        // The capacity is far above what these inputs decode to, so VANDREL_DST_TOO_SMALL cannot
        // hide the status under test.
        EXPECT_EQ(decompress(c.input, &back, 100000), c.status) << c.what;
        int st;
        decode_pieces(c.input, 5, 3, &st);
        EXPECT_EQ(st, c.status) << c.what << " (incremental)";
    }
    // Trailing garbage: everything before it is delivered, and counted.
    EXPECT_EQ(decompress(cat(j, bytes(7, 0)), &back, 100), VANDREL_TRAILING_GARBAGE);
    EXPECT_EQ(back, abc);
    vandrel_info info;
    EXPECT_EQ(vandrel_scan(cat(j, bytes(7, 0)).data(), j.size() + 7, &info),
              VANDREL_TRAILING_GARBAGE);
    EXPECT_EQ(info.trailing_bytes, 7u);
    EXPECT_EQ(info.members, 1u);
    int st;
    EXPECT_EQ(decode_pieces(cat(j, bytes(7, 0)), 2, 1, &st, &info), abc);
    EXPECT_EQ(st, VANDREL_TRAILING_GARBAGE);
    EXPECT_EQ(info.trailing_bytes, 7u);

    // A mo7k fill bit set.
    bytes bad = m;
    bool set = false;
    // Tries the bits of the last byte from the lowest up, since the number of fill bits depends on
    // the stream. A bit already set changes nothing and is passed over; a bit that belongs to the
    // data may give another status, and the search goes on. After 0x80 the shift leaves 0 in the
    // uint8_t, which ends the loop.
    for (uint8_t bit = 1; bit && !set; bit <<= 1) {
        bad.back() = uint8_t(m.back() | bit);
        set = bad.back() != m.back() && decompress(bad, &back, 100000) == VANDREL_BAD_FILL;
    }
    EXPECT_TRUE(set) << "no free fill bit found to set";

    // Buffers too small, in both directions.
    bytes data = sample(100000, 2), out(10);
    // Starts at 1, so the check for 0 below proves that the failing call wrote the length.
    size_t w = 1;
    EXPECT_EQ(
        vandrel_compress(data.data(), data.size(), out.data(), out.size(), &w, VANDREL_MO7K, 6, 1),
        VANDREL_DST_TOO_SMALL);
    EXPECT_EQ(w, 0u);
    bytes packed = compress(data, VANDREL_MO7K);
    EXPECT_EQ(decompress(packed, &back, data.size() - 1), VANDREL_DST_TOO_SMALL);

    // Arguments.
    EXPECT_EQ(vandrel_compress(data.data(), 1, out.data(), 10, &w, 3, 6, 1), VANDREL_BAD_ARGS);
    EXPECT_EQ(vandrel_compress(data.data(), 1, out.data(), 10, &w, VANDREL_J4R9, 10, 1),
              VANDREL_BAD_ARGS);
    EXPECT_EQ(vandrel_compress(data.data(), 1, out.data(), 10, nullptr, VANDREL_J4R9, 6, 1),
              VANDREL_BAD_ARGS);
    vandrel_encoder* e;
    EXPECT_EQ(vandrel_encoder_new(&e, 0, 6, 1), VANDREL_BAD_ARGS);
    ASSERT_EQ(vandrel_encoder_new(&e, VANDREL_J4R9, 6, 1), VANDREL_OK);
    size_t used;
    EXPECT_EQ(vandrel_encoder_finish(e), VANDREL_OK);
    // Feeding after finish is an error of order, with a status apart from that of bad arguments.
    EXPECT_EQ(vandrel_encoder_feed(e, abc.data(), 3, &used), VANDREL_SEQUENCE);
    EXPECT_EQ(vandrel_encoder_take(e, out.data(), 0, &w), VANDREL_BAD_ARGS); // 0 would say "done"
    vandrel_encoder_free(e);

    // Every status its own text.
    std::set<std::string> texts;
    // A set merges equal strings, so its size matches the 13 entries only if no two statuses share
    // a text. A new status code has to be added to this list to be covered.
    const int all[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    for (int s : all) texts.insert(vandrel_status_text(s));
    EXPECT_EQ(texts.size(), std::size(all));
    EXPECT_STREQ(vandrel_status_text(99), "unknown status");
}

// Single-bit flips: the strict reading catches some, and never crashes or delivers more than
// the header's sizes.
TEST(ApiStatus, RoomAndPeekRefuseWhatWasNotGiven) {
    bytes abc = {'a', 'b', 'c'};
    bytes j = compress(abc, VANDREL_J4R9);
    vandrel_decoder* d = nullptr;
    ASSERT_EQ(vandrel_decoder_new(&d), VANDREL_OK);
    void* p = nullptr;
    size_t room = 0;
    ASSERT_EQ(vandrel_decoder_room(d, 10, &p, &room), VANDREL_OK);
    EXPECT_EQ(room, 10u);
    // The refused commit leaves the room in force: the commit of 10 below still succeeds. A
    // successful commit uses the room up, so the one after it is refused.
    EXPECT_EQ(vandrel_decoder_commit(d, 11), VANDREL_BAD_ARGS); // more than the room
    std::memcpy(p, j.data(), 10);
    EXPECT_EQ(vandrel_decoder_commit(d, 10), VANDREL_OK);
    EXPECT_EQ(vandrel_decoder_commit(d, 1), VANDREL_BAD_ARGS); // no room given since
    ASSERT_EQ(vandrel_decoder_room(d, 100, &p, &room), VANDREL_OK);
    std::memcpy(p, j.data() + 10, j.size() - 10);
    const void* src = nullptr;
    size_t n = 9;
    EXPECT_EQ(vandrel_decoder_peek(d, &src, &n), VANDREL_OK); // a call between: room gone
    EXPECT_EQ(vandrel_decoder_commit(d, j.size() - 10), VANDREL_BAD_ARGS);
    // Bytes placed in a room that has lapsed do not count as input. A new room is needed, and the
    // remaining 14 of the 24 bytes are copied again.
    ASSERT_EQ(vandrel_decoder_room(d, 100, &p, &room), VANDREL_OK);
    std::memcpy(p, j.data() + 10, j.size() - 10);
    ASSERT_EQ(vandrel_decoder_commit(d, j.size() - 10), VANDREL_OK);
    ASSERT_EQ(vandrel_decoder_finish(d), VANDREL_OK);
    EXPECT_EQ(vandrel_decoder_room(d, 1, &p, &room), VANDREL_SEQUENCE);
    ASSERT_EQ(vandrel_decoder_peek(d, &src, &n), VANDREL_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(std::memcmp(src, "abc", 3), 0);
    // Only 3 bytes are ready, so skipping 4 is refused as a whole and consumes nothing. The skip
    // of 2 that follows leaves the single byte 'c'.
    EXPECT_EQ(vandrel_decoder_skip(d, 4), VANDREL_BAD_ARGS);
    EXPECT_EQ(vandrel_decoder_skip(d, 2), VANDREL_OK);
    ASSERT_EQ(vandrel_decoder_peek(d, &src, &n), VANDREL_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(*static_cast<const uint8_t*>(src), 'c');
    EXPECT_EQ(vandrel_decoder_skip(d, 1), VANDREL_OK);
    EXPECT_EQ(vandrel_decoder_peek(d, &src, &n), VANDREL_OK);
    // VANDREL_OK with no bytes after finish means the end of the output.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(vandrel_decoder_room(nullptr, 1, &p, &room), VANDREL_BAD_ARGS);
    EXPECT_EQ(vandrel_decoder_peek(d, nullptr, &n), VANDREL_BAD_ARGS);
    vandrel_decoder_free(d);
}

TEST(ApiStatus, FlippedBitsNeverPassTheHeaderSize) {
    bytes data = sample(20000, 9);
    for (int codec : {VANDREL_J4R9, VANDREL_MO7K}) {
        bytes packed = compress(data, codec);
        rng r{uint64_t(codec)};
        int caught = 0;
        for (int k = 0; k < 200; ++k) {
            bytes bad = packed;
            // Picks a bit after the 20-byte header, so the size stored there stays true. Bit 163,
            // for example, is in byte 163 / 8 = 20 with mask 0x80 >> 3 = 0x10.
            size_t bit = 8 * 20 + r.below(uint32_t(8 * (packed.size() - 20)));
            bad[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            bytes back;
            // Twice the true size is allowed, so that output beyond the header's size would show
            // in the check below instead of being stopped by the capacity.
            int st = decompress(bad, &back, 2 * data.size());
            if (st != VANDREL_OK) ++caught;
            EXPECT_LE(back.size(), data.size());
        }
        EXPECT_GT(caught, 0);
        std::printf("codec %d: %d of 200 flips caught\n", codec, caught);
    }
}

// ---- Bare streams and headers

TEST(ApiStream, BareStreamsDecodeWithTheCodecGiven) {
    bytes out(64);
    size_t w = 0;
    // A bare stream has no header to name its codec or size, so the caller passes the codec and
    // the capacity.
    const uint8_t j4r9[] = {0xA0, 0xD0, 0x81, 0xE4};
    ASSERT_EQ(vandrel_decompress_stream(VANDREL_J4R9, j4r9, 4, out.data(), out.size(), &w),
              VANDREL_OK);
    EXPECT_EQ(std::string(out.begin(), out.begin() + long(w)), "ABABABAB");
    const uint8_t mo7k[] = {0x02, 0x80, 0x2C, 0x2C, 0x4C, 0x75, 0x35, 0x80};
    ASSERT_EQ(vandrel_decompress_stream(VANDREL_MO7K, mo7k, 8, out.data(), out.size(), &w),
              VANDREL_OK);
    EXPECT_EQ(std::string(out.begin(), out.begin() + long(w)), "abcabcabcX");
    // The text is 10 bytes long, so a capacity of 9 is one short.
    EXPECT_EQ(vandrel_decompress_stream(VANDREL_MO7K, mo7k, 8, out.data(), 9, &w),
              VANDREL_DST_TOO_SMALL);
    EXPECT_EQ(vandrel_decompress_stream(0, mo7k, 8, out.data(), 9, &w), VANDREL_BAD_ARGS);

    // The same stream as a member: its parameters and size, read without and with decoding.
    bytes member = {0x82, 0xFF, 0xFF, 0xFF, 0x01, 0,   0,  0, 'T', 'A',
                    'L',  'O',  'Q',  'C',  'M',  'P', 10, 0, 0,   0};
    member.insert(member.end(), mo7k, mo7k + 8);
    int codec = 0;
    uint32_t size = 0;
    EXPECT_EQ(vandrel_read_header(member.data(), member.size(), &codec, &size), VANDREL_OK);
    EXPECT_EQ(codec, VANDREL_MO7K);
    EXPECT_EQ(size, 10u);
    // These 5 bytes agree with a header as far as they go, so the answer is truncated; the 8 bytes
    // of bare stream below do not begin like a header and are judged not compressed.
    EXPECT_EQ(vandrel_read_header(member.data(), 5, &codec, &size), VANDREL_TRUNCATED);
    EXPECT_EQ(vandrel_read_header(mo7k, 8, &codec, &size), VANDREL_NOT_COMPRESSED);
    vandrel_info info;
    ASSERT_EQ(vandrel_scan(member.data(), member.size(), &info), VANDREL_OK);
    EXPECT_EQ(info.decoded_size, 10u);
    EXPECT_EQ(info.mo7k_dist_mask, 0x02u);
    EXPECT_EQ(info.mo7k_len_bias, 0);
    const uint8_t mo7k_b[] = {0x03, 0xD6, 0x2C, 0x2C, 0x4C, 0x72, 0xEB, 0x00};
    // The second stream is also 8 bytes long and replaces the first behind the same header. The
    // scan succeeds only if it too decodes to the 10 bytes stated there, while the parameters
    // reported must now be those of the new stream.
    std::copy(mo7k_b, mo7k_b + 8, member.begin() + 20);
    ASSERT_EQ(vandrel_scan(member.data(), member.size(), &info), VANDREL_OK);
    EXPECT_EQ(info.mo7k_dist_mask, 0x03u);
    EXPECT_EQ(info.mo7k_len_bias, 2);
    EXPECT_EQ(info.mo7k_len_variant, 1);
    EXPECT_EQ(info.mo7k_lit_run_param, 1);
    EXPECT_EQ(info.mo7k_match_run_param, 2);
}

} // namespace
