// Executable image conversion: both forms with both codecs, the patched fields, and the
// refusal of headers that point outside the input.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"
#include "mo7k/mo7k.h"

// The bit state this program's conversions use, one at a time.
static vandrel::bit_state tbs;

using namespace vandrel;
using bytes = std::vector<uint8_t>;

namespace {

// Reads four bytes in little-endian order. The top byte is widened to uint32_t before its shift,
// because a promoted int would push a byte of 0x80 or more into the sign bit. The caller must
// leave four bytes from at.
uint32_t word(const bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

void set_word(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The header fields a test may vary. Zero in n or data_offset means derived: make() then writes
// the block's size and a + b. RefusedHeaders fills this struct by position, so the order of the
// fields matters.
struct image {
    uint32_t a = 100, b = 28; // block offset 128
    uint32_t n = 0, data_offset = 0, stack_top = 0x2000, entry = 0x150;
    bytes block;
};

// Header, filler up to the block offset, then the data block (at data_offset, or right after
// the block offset when data_offset is 0).
bytes make(const image& im, size_t total = 0) {
    uint32_t data_offset = im.data_offset ? im.data_offset : im.a + im.b;
    // total is only a minimum; the image grows when the block would end beyond it.
    size_t size = std::max<size_t>(total, data_offset + im.block.size());
    bytes b(size);
    // Filler starts after the seven header words and is never zero, so a cleared or shifted byte
    // shows up in the pass-through checks.
    for (size_t i = 28; i < size; ++i) b[i] = uint8_t(0x40 + i % 23);
    set_word(b, 0, im.a);
    set_word(b, 4, im.b);
    // A marker that must not survive: the output has PLOVEN00 in bytes 8 to 15.
    set_word(b, 8, 0xDEADBEEF);
    set_word(b, 12, im.n ? im.n : uint32_t(im.block.size()));
    set_word(b, 16, data_offset);
    set_word(b, 20, im.stack_top);
    set_word(b, 24, im.entry);
    std::copy(im.block.begin(), im.block.end(), b.begin() + data_offset);
    return b;
}

struct result {
    int status;
    bytes out;
};

// convert() works in place, so the input is copied into a buffer of full buffer_size, which leaves
// room for a result longer than the input. The caller's bytes stay intact and can be used for
// another run. The input must not exceed buffer_size.
result run(const bytes& input, int32_t selector) {
    bytes in(buffer_size), work(work_buffer_size);
    std::memcpy(in.data(), input.data(), input.size());
    // Starts at 0, so out is empty if convert() sets no length.
    int32_t n = 0;
    int st = convert(in.data(), input.size(), work.data(), selector, 0, &n);
    in.resize(static_cast<size_t>(n));
    return {st, in};
}

bytes compressible(size_t n) {
    bytes v(n);
    // The text is 17 characters long, so the data repeats at distance 17 and both codecs can
    // shrink it.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t("image data block "[i % 17]);
    return v;
}

bytes noise(size_t n) {
    bytes v(n);
    uint32_t s = 99;
    // Takes the top byte of a linear congruential generator, since its low bits repeat after short
    // periods. The fixed seed gives the same bytes on each run.
    for (auto& x : v) x = uint8_t((s = s * 1664525u + 1013904223u) >> 24);
    return v;
}

// Checks what both forms share. n is the unpacked length, whatever the size of the stored block,
// and the block offset in input must be at least 72.
void expect_common_fields(const bytes& out, const bytes& input, uint32_t n) {
    EXPECT_EQ(bytes(out.begin(), out.begin() + 8),
              (bytes{0x2E, 0x8B, 0x62, 0x20, 0x8B, 0xFC, 0xEB, 0x20}));
    EXPECT_EQ(std::memcmp(out.data() + 8, "PLOVEN00", 8), 0);
    EXPECT_EQ(word(out, 20), 0u);
    EXPECT_EQ(word(out, 24), 0u);
    EXPECT_EQ(word(out, 28), 0u);
    EXPECT_EQ(word(out, 32), word(input, 20));
    EXPECT_EQ(word(out, 36), n);
    // The bytes from the stub's end up to the block offset pass unchanged.
    uint32_t block = word(input, 0) + word(input, 4);
    EXPECT_TRUE(std::equal(out.begin() + 72, out.begin() + block, input.begin() + 72));
}

} // namespace

TEST(Image, DecompressingFormWithEitherCodec) {
    image im;
    im.block = compressible(3000);
    bytes input = make(im);
    for (int32_t sel : {1, 2}) {
        auto r = run(input, sel);
        ASSERT_EQ(r.status, status_ok);
        expect_common_fields(r.out, input, 3000);
        EXPECT_EQ(bytes(r.out.begin() + 40, r.out.begin() + 44), (bytes{0x6A, 0xFF, 0x0E, 0x68}));
        EXPECT_EQ(word(r.out, 44), 128u);
        EXPECT_EQ(r.out[52], 0x6A);
        // The only stub byte checked here that depends on the codec.
        EXPECT_EQ(r.out[53], sel == 1 ? 0x81 : 0x82);
        EXPECT_EQ(bytes(r.out.begin() + 54, r.out.begin() + 68),
                  (bytes{0x6A, 0x04, 0x8B, 0xDC, 0x57, 0x9A, 0, 0, 0, 0, 0xC7, 0x00, 0x5C, 0xE9}));
        // The displacement of the E9 jump at byte 67 counts from the next instruction, at 72:
        // 0x150 - 72 = 0x108.
        EXPECT_EQ(word(r.out, 68), 0x150u - 72);
        // Length plus stack top, rounded up to 4096, plus 0x8000: 0xBB8 + 0x2000 = 0x2BB8, which
        // rounds to 0x3000 and gives 0xB000.
        EXPECT_EQ(word(r.out, 16), (3000u + 0x2000 + 0x8FFF) & ~0xFFFu);
        // The stream at the block offset decodes back to the data block.
        bytes stream(r.out.begin() + 128, r.out.end());
        ASSERT_LT(stream.size(), 3000u);
        bytes back(buffer_size);
        bits_start_read(&tbs, stream.data(), int32_t(stream.size()));
        // Starts at a value that is not a success, so a decoder that never sets the status fails
        // the test.
        int st = -1;
        int32_t got = sel == 1 ? j4r9_decode(&tbs, back.data(), buffer_size, &st)
                               : mo7k_decode(&tbs, back.data(), buffer_size, &st);
        back.resize(size_t(got));
        EXPECT_EQ(st, status_ok);
        EXPECT_EQ(back, im.block);
    }
}

TEST(Image, CopyingForm) {
    image im;
    // Noise does not shrink, so selectors 1 and 2 try their codec and fall back to copying, while
    // the negative ones copy at once.
    im.block = noise(500);
    bytes input = make(im);
    struct {
        int32_t selector;
        bool from_stub; // bytes 64..71 from the decompressing stub after a failed attempt
    } cases[] = {{-1, false}, {-7, false}, {1, true}, {2, true}};
    for (auto c : cases) {
        auto r = run(input, c.selector);
        ASSERT_EQ(r.status, status_ok) << c.selector;
        ASSERT_EQ(r.out.size(), 128u + 500);
        expect_common_fields(r.out, input, 500);
        EXPECT_EQ(bytes(r.out.begin() + 40, r.out.begin() + 45),
                  (bytes{0x2E, 0x8B, 0x4A, 0x24, 0xBE}));
        EXPECT_EQ(word(r.out, 45), 128u);
        // A loop that copies one byte per turn. Its 75 F6 branch ends at 59 and jumps back 10
        // bytes to 49.
        EXPECT_EQ(bytes(r.out.begin() + 49, r.out.begin() + 60),
                  (bytes{0x2E, 0x8A, 0x06, 0x46, 0x88, 0x07, 0x47, 0x49, 0x75, 0xF6, 0xE9}));
        // Here the jump ends at 64, so the displacement counts from there.
        EXPECT_EQ(word(r.out, 60), 0x150u - 64);
        bytes tail(r.out.begin() + 64, r.out.begin() + 72);
        // The copying stub ends at 64, eight bytes before the other one. After a failed attempt
        // those eight bytes still hold the end of the decompressing stub, with its displacement
        // 0x108; otherwise they are the input's own.
        if (c.from_stub) {
            EXPECT_EQ(tail, (bytes{0xC7, 0x00, 0x5C, 0xE9, 0x08, 0x01, 0, 0}));
        } else {
            EXPECT_EQ(tail, bytes(input.begin() + 64, input.begin() + 72));
        }
        EXPECT_EQ(bytes(r.out.begin() + 128, r.out.end()), im.block);
    }
}

TEST(Image, CopyingFormFromAnotherOffset) {
    image im;
    im.block = noise(64);
    im.data_offset = 400; // below the end of the input, above the block offset
    bytes input = make(im, 600);
    // The 64 bytes at 400 must move down to 128, and the filler after them must not reach the
    // output.
    auto r = run(input, -1);
    ASSERT_EQ(r.status, status_ok);
    EXPECT_EQ(bytes(r.out.begin() + 128, r.out.end()), im.block);
}

TEST(Image, EmptyDataBlockAndMemorySize) {
    struct {
        // With n = 0 the stack top is the whole sum. The cases sit on both sides of the rounding
        // step: 0x1000 still gives 0x9000, 0x1001 gives 0xA000.
        uint32_t n_plus_stack, memory_size;
    } cases[] = {{0, 0x8000}, {1, 0x9000}, {0x1000, 0x9000}, {0x1001, 0xA000}};
    for (auto c : cases) {
        image im;
        im.stack_top = c.n_plus_stack;
        bytes input = make(im, 128);
        auto r = run(input, 1); // n = 0: m = 0 is not below n, so the copying form
        ASSERT_EQ(r.status, status_ok);
        EXPECT_EQ(r.out.size(), 128u);
        EXPECT_EQ(word(r.out, 16), c.memory_size);
        EXPECT_EQ(r.out[40], 0x2E);
        EXPECT_EQ(r.out[44], 0xBE);
    }
}

TEST(Image, RefusedHeaders) {
    image ok;
    ok.block = noise(100);
    // Each header breaks one rule. For "data length wraps", 200 + 0xFFFFFFF0 is 184 in 32 bits,
    // which would seem to fit in 300 bytes. For "copy overlaps", 60 bytes go from 140 to 150, so a
    // forward copy would overwrite bytes before reading them.
    struct {
        const char* what;
        image im;
        size_t total;
        int32_t selector;
        int status;
    } cases[] = {
        {"block offset below 72", {10, 20, 0, 200, 0, 0, noise(10)}, 300, -1, status_malformed},
        {"block offset past the input",
         {1000, 0, 0, 200, 0, 0, noise(10)},
         300,
         -1,
         status_malformed},
        {"block offset wraps", {0xFFFFFFFF, 2, 0, 200, 0, 0, noise(10)}, 300, -1, status_malformed},
        {"data offset below 72", {128, 0, 10, 40, 0, 0, {}}, 300, -1, status_malformed},
        {"data past the input", {128, 0, 0, 250, 0, 0, noise(100)}, 300, -1, status_malformed},
        {"data length wraps",
         {128, 0, 0xFFFFFFF0, 200, 0, 0, noise(10)},
         300,
         -1,
         status_malformed},
        {"copy overlaps", {150, 0, 0, 140, 0, 0, noise(60)}, 300, -1, status_malformed},
        {"copy overlaps after a failed attempt",
         {150, 0, 0, 140, 0, 0, noise(60)},
         300,
         1,
         status_malformed},
        {"selector 0", {128, 0, 0, 0, 0, 0, noise(10)}, 0, 0, status_bad_args},
        {"selector 3", {128, 0, 0, 0, 0, 0, noise(10)}, 0, 3, status_bad_args},
    };
    for (auto& c : cases) {
        // Starts from a valid image and overwrites four header words. Building the case through
        // make() would size the buffer from the bad offsets; its block only supplies a length.
        bytes input = make(ok, 300);
        image& im = c.im;
        set_word(input, 0, im.a);
        set_word(input, 4, im.b);
        set_word(input, 12, im.n ? im.n : uint32_t(im.block.size()));
        set_word(input, 16, im.data_offset ? im.data_offset : im.a + im.b);
        EXPECT_EQ(run(input, c.selector).status, c.status) << c.what;
    }
    // One byte short of the 72 that the longer stub fills.
    EXPECT_EQ(run(bytes(71, 0), -1).status, status_malformed);
    // A result that does not fit the input buffer.
    bytes big = make(ok, buffer_size);
    // The data at 200 lies inside the input, so only the result is at fault: buffer_size - 10 +
    // 100 bytes is 90 too many.
    set_word(big, 0, buffer_size - 10);
    set_word(big, 4, 0);
    set_word(big, 16, 200);
    EXPECT_EQ(run(big, -1).status, status_too_large);
}
