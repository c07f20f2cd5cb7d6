// mo7k encoder: the example streams, the body the emission writes against the chosen cost,
// streams of all 128 parameter combinations, the refusal of a stream that does not fit, and
// selector 2 through the conversion entry.
#include <gtest/gtest.h>

#include <cstring>

#include "entry/convert.h"
#include "mo7k/mo7k_compress.h"
#include "mo7k/mo7k_cost.h"
#include "mo7k/mo7k_format.h"
#include "mo7k/mo7k_tokens.h"
#include "mo7k_test_bits.h"

using namespace vandrel;
using namespace mo7k_test;

namespace {

// Steps x modulo 2^32 and writes it back through the reference, so each call moves the caller's
// seed on. The lowest bits of such a generator repeat after very few steps, which is why the
// result leaves out the bottom eight.
uint32_t next_random(uint32_t& x) {
    x = x * 1664525u + 1013904223u;
    return x >> 8;
}

// The seed is taken by value: the caller's copy does not move, and the same size and seed give the
// same bytes again.
bytes noise(size_t n, uint32_t seed) {
    bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>(next_random(seed));
    return v;
}

void append(bytes& a, const bytes& b) { a.insert(a.end(), b.begin(), b.end()); }

// Words from a small vocabulary: many matches of every length at many distances.
bytes text(size_t n, uint32_t seed) {
    // The 14 in the index below is the number of words here and has to change with the list.
    const char* words[] = {"the ", "mo7k ",    "stream ", "of ",       "bits ",   "and ", "a ",
                           "run ", "literal ", "match ",  "distance ", "length ", "\n",   "; "};
    bytes v;
    while (v.size() < n) append(v, of(words[next_random(seed) % 14]));
    // The last word usually runs past n; cutting it gives exactly n bytes, possibly ending inside
    // a word.
    v.resize(n);
    return v;
}

// A repeat far back, long lengths, short matches under every len_bias, and an ending in a
// match run.
bytes far_and_long(uint32_t seed) {
    bytes v = noise(400, seed);
    append(v, text(600, seed));
    v.insert(v.end(), 20000, 'z');
    // The slice is copied into a temporary first. Inserting a range of v into v itself would use
    // iterators that the insertion may invalidate.
    append(v, bytes(v.begin() + 10, v.begin() + 700)); // about 20000 back, partly wide
    append(v, text(300, seed + 1));
    append(v, bytes(v.begin() + 500, v.begin() + 540));
    return v;
}

std::vector<bytes> varied_inputs() {
    std::vector<bytes> inputs = {
        {},          of("a"),       of("ab"),      bytes(6, 0x61), of("abcabcabcX"),
        noise(1, 3), noise(700, 4), text(3000, 5), far_and_long(6)};
    bytes small_alphabet = noise(2000, 7);
    // Four byte values are left, so short repeats turn up nearly everywhere, unlike in the plain
    // noise above.
    for (auto& b : small_alphabet) b &= 3;
    inputs.push_back(small_alphabet);
    bytes runs;
    uint32_t seed = 8;
    while (runs.size() < 5000) runs.insert(runs.end(), 1 + next_random(seed) % 300, uint8_t(seed));
    inputs.push_back(runs);
    return inputs;
}

// Bits of the header the emission writes before the body.
int64_t header_bits(uint32_t dist_mask) {
    return 9 * byte_chain_bytes(dist_mask) + mo7k_header_fields_bits;
}

// Emits with explicit parameters; checks the body length against body_cost and returns the
// closed stream.
bytes emit_checked(const bytes& data, const bytes& tokens, mo7k_params params, uint32_t dist_mask,
                   const std::string& what) {
    // The length is taken from the bits before pack closes the last byte; the fill bits would
    // otherwise count as body.
    std::string bits =
        bits_of([&] { mo7k_emit(&tbs, data.data(), 0, tokens.data(), params, dist_mask); });
    EXPECT_EQ(
        int64_t(bits.size()) - header_bits(dist_mask),
        body_cost(tokens.data(), params.run_param, params.len_variant, params.len_bias, dist_mask))
        << what;
    return pack(bits);
}

} // namespace

// The abcabcabcX stream has 16 header bits and a body of 42, so its 58 bits end two bits into the
// eighth byte. That byte is 00 and still belongs to the stream, which is why trailing zero bytes
// must not be trimmed.
TEST(Mo7kEncode, ExampleStreams) {
    struct {
        bytes data, stream;
    } cases[] = {
        {{}, {0x00, 0x80}},
        {of("a"), {0x00, 0x80, 0xB0, 0x80}},
        {of("ab"), {0x00, 0x80, 0x58, 0x58, 0x80}},
        {of("abcabcabcX"), {0x02, 0xE0, 0x2C, 0x2C, 0x4C, 0x75, 0xD6, 0x00}},
        {bytes(6, 0x61), {0x01, 0xF0, 0xB0, 0xF8}},
    };
    for (auto& c : cases) {
        int status = -1;
        EXPECT_EQ(encode(c.data, &status), c.stream);
        EXPECT_EQ(status, status_ok);
        // With eight bits free, no partly filled byte is pending: the encoder has closed its last
        // byte itself.
        EXPECT_EQ(tbs.bits_left, 8);
    }
}

// After the mask chain come len_bias in two bits, len_variant in one, and run_param in two halves,
// the low one first for literal runs and then the high one for match runs. 0xE is 1110, so it goes
// out as 10 and then 11. With the end token alone no data byte is needed, hence the null pointer.
TEST(Mo7kEncode, HeaderFields) {
    const bytes end_only = {token_end};
    EXPECT_EQ(bits_of([&] {
                  mo7k_emit(&tbs, nullptr, 0, end_only.data(), {3, 1, 2}, 0x91);
              }),
              squeeze("10010001 1 10 1 11 00"));
    EXPECT_EQ(bits_of([&] {
                  mo7k_emit(&tbs, nullptr, 0, end_only.data(), {0xE, 0, 1}, 0x4080);
              }),
              squeeze("01000000 0 10000000 1 01 0 10 11"));
}

TEST(Mo7kEncode, BodyIsTheChosenCostAndDecodes) {
    for (const bytes& data : varied_inputs()) {
        bytes tokens = token_list(data);
        int32_t best = -1;
        uint32_t fitted = 0;
        // The search hands back the mask it fitted for the winning len_bias, and this must be the
        // mask that a separate call finds. Otherwise the reported cost would belong to another
        // stream than the one emitted.
        mo7k_params chosen = search_parameters(tokens.data(), &best, &fitted);
        uint32_t mask = choose_dist_mask(tokens.data(), chosen.len_bias);
        EXPECT_EQ(fitted, mask) << data.size();
        bytes emitted = emit_checked(data, tokens, chosen, mask, std::to_string(data.size()));
        EXPECT_EQ(
            body_cost(tokens.data(), chosen.run_param, chosen.len_variant, chosen.len_bias, mask),
            best);
        int status = -1;
        bytes stream = encode(data, &status);
        EXPECT_EQ(status, status_ok);
        // Ties the one-call encoder to the steps taken separately here: token list, search, mask,
        // emission and closing fill must give the same bytes.
        EXPECT_EQ(stream, emitted) << data.size();
        // The capacity is exactly the size of the data, so a decoder that wanted even one spare
        // byte would fail here.
        decoded d = decode(stream, int32_t(data.size()));
        EXPECT_EQ(d.status, status_ok);
        EXPECT_EQ(d.data, data) << data.size();
    }
}

TEST(Mo7kEncode, EveryParameterCombinationDecodes) {
    // Not only the chosen combination: every one, with the fitted dist_mask, with the single
    // width of the farthest class and with every width up to it.
    for (const bytes& data : {of("abXbcdYabcd"), text(1500, 11), far_and_long(12)}) {
        bytes tokens = token_list(data);
        for (int32_t p = 0; p < 16; ++p)
            for (int32_t v = 0; v < 2; ++v)
                for (int32_t b = 0; b < 4; ++b) {
                    // The fitted mask depends on b, because matches no longer than the bias turn
                    // into literals and their distances drop out.
                    uint32_t fitted = choose_dist_mask(tokens.data(), b);
                    // Without a match to code the mask is 0, and __builtin_clz must not be called
                    // on that.
                    uint32_t top = fitted == 0 ? 0 : 1u << (31 - __builtin_clz(fitted));
                    // 2 * top - 1 sets every bit up to top: a top of 0x4000 gives 0x7FFF, all
                    // widths from 1 to 15 bits. All three masks keep the top bit, without which
                    // the farthest distances would have no code.
                    for (uint32_t mask : {fitted, top, top == 0 ? 0 : 2 * top - 1}) {
                        std::string what = "p " + std::to_string(p) + " v " + std::to_string(v) +
                                           " b " + std::to_string(b) + " mask " +
                                           std::to_string(mask);
                        bytes stream = emit_checked(data, tokens, {p, v, b}, mask, what);
                        decoded d = decode(stream, int32_t(data.size()));
                        ASSERT_EQ(d.status, status_ok) << what;
                        ASSERT_EQ(d.data, data) << what;
                    }
                }
    }
}

TEST(Mo7kEncode, LargestInput) {
    // 4 MiB - 24 bytes of long runs with short noise between them: the match searches end
    // early, so the plain scan stays quick.
    bytes data;
    uint32_t seed = 99;
    while (data.size() < size_t(buffer_size - 24)) {
        append(data, noise(1 + next_random(seed) % 24, seed));
        data.insert(data.end(), 1000 + next_random(seed) % 120000, uint8_t(next_random(seed)));
    }
    // The last run can overshoot the target, so the input is cut back to its exact size.
    data.resize(buffer_size - 24);
    bytes tokens(3 * data.size() + 4);
    build_token_list(12, data.data(), int32_t(data.size()), 0, 0x8000, tokens.data());
    int32_t best = -1;
    mo7k_params chosen = search_parameters(tokens.data(), &best);
    uint32_t mask = choose_dist_mask(tokens.data(), chosen.len_bias);
    bytes stream = emit_checked(data, tokens, chosen, mask, "largest");
    decoded d = decode(stream);
    EXPECT_EQ(d.status, status_ok);
    EXPECT_TRUE(d.data == data);
}

TEST(Mo7kEncode, StreamThatDoesNotFitIsRefusedUnwritten) {
    bytes data = noise(300, 21);
    bytes full = encode(data);
    ASSERT_GT(full.size(), data.size()); // noise does not compress
    int32_t exact = int32_t(full.size());
    int status = -1;
    // A limit equal to the stream's size is still accepted, so the refusal further down at exact -
    // 1 pins the border to the byte.
    EXPECT_EQ(encode(data, &status, exact), full);
    EXPECT_EQ(status, status_ok);

    // The fill value makes a stray write visible. Together with the position and the free bits
    // still being at their starting values, it shows that the size was judged before the first bit
    // went out.
    bytes out(full.size(), 0xEE);
    bits_start_write(&tbs, out.data());
    mo7k_encode(&tbs, 12, data.data(), int32_t(data.size()), 0, 0x3ffff8, 0x8000, exact - 1,
                &status);
    EXPECT_EQ(status, status_too_large);
    EXPECT_EQ(tbs.pos, 0);
    EXPECT_EQ(tbs.bits_left, 8);
    EXPECT_EQ(out, bytes(full.size(), 0xEE));
}

TEST(Mo7kEncode, InputBeyondTheTokenBufferIsRefused) {
    bytes data(size_t(token_list_max_input) + 1, 0);
    // The buffer has 16 bytes although the call below is given a limit of 0x400000, so the refusal
    // has to rest on the input size and come before anything is written.
    bytes out(16, 0xEE);
    bits_start_write(&tbs, out.data());
    int status = -1;
    mo7k_encode(&tbs, 12, data.data(), int32_t(data.size()), 0, 0x3ffff8, 0x8000, 0x400000,
                &status);
    EXPECT_EQ(status, status_too_large);
    EXPECT_EQ(tbs.pos, 0);
}

namespace {

struct converted {
    int status;
    bytes out;
};

// The conversion works in place: in holds the input and then the output, so it gets the full
// buffer size whatever the length of data.
converted run(const bytes& data, int32_t selector, int32_t operation) {
    bytes in(buffer_size), work(work_buffer_size);
    std::copy(data.begin(), data.end(), in.begin());
    int32_t n = -1;
    int st = convert(in.data(), data.size(), work.data(), selector, operation, &n);
    // n is used only after success. On failure the buffer is emptied here, so out then says
    // nothing about what convert left in it.
    in.resize(st == status_ok ? size_t(n) : 0);
    return {st, in};
}

bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

} // namespace

TEST(Mo7kEncode, ThroughTheConversionEntry) {
    bytes header = {0x82, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};
    append(header, of("TALOQCMP"));
    // The header is 20 bytes long and ends with the size of the unpacked data, here 3 for abc,
    // lowest byte first.
    append(header, le32(3));
    bytes abc_stream = encode(of("abc"));
    bytes file = header;
    append(file, abc_stream);

    converted packed = run(of("abc"), sel_mo7k, op_compress);
    EXPECT_EQ(packed.status, status_ok);
    EXPECT_EQ(packed.out, file);
    // The type byte selects mo7k whatever the selector says.
    for (int32_t sel : {int32_t(sel_mo7k), int32_t(sel_j4r9), int32_t(sel_store)})
        EXPECT_EQ(run(file, sel, op_decompress).out, of("abc")) << sel;
    // Without the header the selector decides.
    EXPECT_EQ(run(abc_stream, sel_mo7k, op_decompress).out, of("abc"));

    bytes data = text(2000, 31);
    bytes kept = of("KEEP");
    append(kept, data);
    // The four bytes at the end of the input give the length of the prefix to keep. They are used
    // up by the operation: the output is KEEP unchanged and then the bare stream of data, without
    // the 20-byte header.
    append(kept, le32(4));
    converted behind = run(kept, sel_mo7k, op_kept_prefix);
    bytes expected = of("KEEP");
    append(expected, encode(data));
    EXPECT_EQ(behind.out, expected);

    // The 512 bytes in front are dropped and the rest is handled as a kept prefix, so the expected
    // output is the same as before.
    bytes lead_in(512, 0x4C);
    append(lead_in, kept);
    EXPECT_EQ(run(lead_in, sel_mo7k, op_drop_lead_in).out, expected);

    // A damaged stream gives no output: here a match reaching before the first byte.
    bytes damaged = header;
    // One literal is out when the match asks for distance -3, two bytes before the start of the
    // output. The 0x40 is the first bit position written, so the four fields go out as seven zero
    // bits in one call.
    append(damaged, pack(bits_of([] {
               put_byte_chain(&tbs, 0x02);
               put_bits(&tbs, 0, 0x40); // len_bias, len_variant, both run parameters 0
               put_run_count(&tbs, 1, 0);
               put_bits(&tbs, 'a', 0x80);
               put_run_count(&tbs, 1, 0);
               put_distance(&tbs, -3, 0x02);
               put_gamma(&tbs, 2);
           })));
    converted refused = run(damaged, sel_mo7k, op_decompress);
    EXPECT_EQ(refused.status, status_malformed);
    EXPECT_TRUE(refused.out.empty());
}
