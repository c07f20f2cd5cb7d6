// The conversion entry: container header, kept-prefix forms, codec choice in decompression,
// the status codes, and cmp_main's file handling.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "entry/convert.h"
#include "entry/file_io.h"

using namespace vandrel;
using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// out holds the converted bytes on status_ok and is empty for any other status.
struct result {
    int status;
    bytes out;
};

// Runs convert on data in freshly allocated full-size buffers. A decompression also runs
// decompress_into from a block of exactly the file's size (the sanitizers catch a read past
// it), which must leave the file as it was and give convert's status and bytes.
result run(const bytes& data, int32_t selector, int32_t operation) {
    bytes in(buffer_size), work(work_buffer_size);
    if (!data.empty()) std::memcpy(in.data(), data.data(), data.size());
    // Starts at -1, so a failing convert that did not set the length to 0 would be noticed below.
    int32_t n = -1;
    int st = convert(in.data(), data.size(), work.data(), selector, operation, &n);
    if (st != status_ok) {
        EXPECT_EQ(n, 0);
    }
    // convert leaves its result in the input buffer, so cutting that buffer to n gives the output;
    // a failure is cut to nothing.
    in.resize(st == status_ok ? static_cast<size_t>(n) : 0);
    if (operation == op_decompress) {
        // Allocated at exactly data.size() instead of in a vector with spare room, so that a read
        // one byte past the file leaves the block. For an empty file this is a valid block of
        // length zero.
        std::unique_ptr<uint8_t[]> file(new uint8_t[data.size()]);
        if (!data.empty()) std::memcpy(file.get(), data.data(), data.size());
        bytes out(buffer_size);
        int32_t m = -1;
        EXPECT_EQ(decompress_into(file.get(), data.size(), out.data(), selector, &m), st);
        EXPECT_TRUE(data.empty() || std::memcmp(file.get(), data.data(), data.size()) == 0);
        // Covers both a length of 0 and one still at -1, so a failed decompression compares as
        // empty, like convert's.
        out.resize(m > 0 ? static_cast<size_t>(m) : 0);
        EXPECT_EQ(out, in);
    }
    return {st, in};
}

bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// Builds the 20 bytes before a stream: the type byte at offset 0, seven fixed bytes, the
// eight-byte signature at offset 8 and the little-endian size at offset 16. Tests that patch or
// cut a header rely on these offsets.
bytes header(uint8_t type, uint32_t size) {
    bytes h = {type, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00};
    for (char c : std::string("TALOQCMP")) h.push_back(static_cast<uint8_t>(c));
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(size >> (8 * i)));
    return h;
}

// The first argument is taken by value and extended, so the caller's vector stays as it was and
// calls can be nested.
bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A linear congruential generator with wrapping 32-bit arithmetic. The top byte is used because
// the low bits of such a generator repeat after short periods.
bytes pseudo_random(size_t n, uint32_t seed) {
    bytes v(n);
    for (auto& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    return v;
}

// The seed is fixed, so every call yields the same text and a shorter result is the beginning of a
// longer one.
bytes text_like(size_t n) {
    static const char* words[] = {"the ",     "stream ", "of ", "bits ",     "match ", "window ",
                                  "literal ", "run ",    "\n",  "compress ", "42 ",    "and "};
    bytes v;
    uint32_t seed = 7;
    while (v.size() < n) {
        seed = seed * 1664525u + 1013904223u;
        const char* w = words[(seed >> 20) % 12];
        v.insert(v.end(), w, w + std::strlen(w));
    }
    v.resize(n);
    return v;
}

// Packs a string of '0' and '1' into bytes, closing the last byte with a 1 bit and zeros.
bytes from_bits(std::string bits) {
    // "101" becomes 1011 0000, which is 0xB0. With seven bits in the last byte the closing 1 fills
    // it and no zeros follow; a string of whole bytes gets no closing bit at all.
    if (bits.size() % 8) {
        bits += '1';
        bits.append((8 - bits.size() % 8) % 8, '0');
    }
    bytes out;
    for (size_t i = 0; i < bits.size(); i += 8)
        out.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    return out;
}

} // namespace

TEST(Container, HeaderAndStream) {
    // Empty input gives the header and no stream byte.
    EXPECT_EQ(run({}, sel_j4r9, op_compress).out, header(0x81, 0));
    auto r = run(of("abc"), sel_j4r9, op_compress);
    EXPECT_EQ(r.status, status_ok);
    // Each literal here is a 1 bit followed by its eight bits, so "abc" takes 27 bits. A closing 1
    // and four zeros fill the fourth byte, which gives B0 D8 AC 70.
    EXPECT_EQ(r.out, cat(header(0x81, 3), {0xB0, 0xD8, 0xAC, 0x70}));
}

TEST(Container, Mo7kHeader) {
    auto r = run(of("abc"), sel_mo7k, op_compress);
    ASSERT_EQ(r.status, status_ok);
    // Asserted, not expected, because the next line takes iterators 20 bytes into the output.
    ASSERT_GT(r.out.size(), 20u);
    EXPECT_EQ(bytes(r.out.begin(), r.out.begin() + 20), header(0x82, 3));
    // The type byte overrides the caller's selector.
    EXPECT_EQ(run(r.out, sel_j4r9, op_decompress).out, of("abc"));
    EXPECT_EQ(run(r.out, sel_store, op_decompress).out, of("abc"));
}

TEST(Container, DecompressFollowsStreamNotSizeField) {
    bytes file = run(of("hello hello hello"), sel_j4r9, op_compress).out;
    // Changes the low byte of the size from 17 to 0xEE. All 17 bytes still come out, and no more,
    // whichever selector is passed, because the type byte 0x81 names the codec.
    file[16] = 0xEE; // the size field is written but never read back
    for (int32_t sel : {int32_t(sel_j4r9), int32_t(sel_store), 0, 7})
        EXPECT_EQ(run(file, sel, op_decompress).out, of("hello hello hello"));
}

// Without a header the caller's selector alone decides: j4r9 decodes the bytes, while store hands
// them back unchanged with status_ok.
TEST(Container, BareStreams) {
    bytes stream = {0xB0, 0xD8, 0xAC, 0x70};
    EXPECT_EQ(run(stream, sel_j4r9, op_decompress).out, of("abc"));
    EXPECT_EQ(run(stream, sel_store, op_decompress).out, stream); // no codec: unchanged
    EXPECT_EQ(run({}, sel_j4r9, op_decompress).out, bytes{});
    EXPECT_EQ(run({0xA0}, sel_store, op_decompress).out, bytes{0xA0});
}

TEST(Container, UnknownTypeByte) {
    // The signature matches but the type byte names neither codec, so the choice falls back to the
    // selector. With store or 0 there is no codec left and the file is malformed, unlike a bare
    // stream, which store returns as it is.
    bytes file = cat(header(0x90, 3), {0xB0, 0xD8, 0xAC, 0x70});
    EXPECT_EQ(run(file, sel_j4r9, op_decompress).out, of("abc")); // the caller's selector
    EXPECT_EQ(run(file, sel_store, op_decompress).status, status_malformed);
    EXPECT_EQ(run(file, 0, op_decompress).status, status_malformed);
}

TEST(Container, CutHeader) {
    // Each cut agrees with a real header as far as it goes, so it counts as a damaged file and not
    // as a bare stream. The two bytes A0 C0 differ at once and decode as "A": a 1 bit, 01000001,
    // then the closing 1 and six zeros.
    bytes h = header(0x81, 0);
    for (size_t n : {2u, 9u, 16u, 19u})
        EXPECT_EQ(run(bytes(h.begin(), h.begin() + n), sel_j4r9, op_decompress).status,
                  status_malformed)
            << n;
    // A short file whose bytes differ from the signature is a bare stream.
    EXPECT_EQ(run({0xA0, 0xC0}, sel_j4r9, op_decompress).out, of("A"));
}

TEST(KeptPrefix, Forms) {
    bytes prefix = of("PREFIX--");
    bytes data = of("abc");
    // 15 bytes in all: an 8-byte prefix, 3 bytes of data and the length word 8. The word at the
    // end is what tells convert where the prefix stops.
    bytes input = cat(cat(prefix, data), le32(8));
    // The prefix is copied as it is and the stream follows with no container header, so a reader
    // has to know both the prefix length and the codec.
    EXPECT_EQ(run(input, sel_j4r9, op_kept_prefix).out, cat(prefix, {0xB0, 0xD8, 0xAC, 0x70}));
    EXPECT_EQ(run(input, sel_store, op_kept_prefix).out, input); // length word included
    EXPECT_EQ(run(input, 0, op_kept_prefix).out, prefix);        // no encoder: prefix alone
    EXPECT_EQ(run(input, 3, op_kept_prefix).out, prefix);
    EXPECT_EQ(run(cat(data, le32(0)), sel_j4r9, op_kept_prefix).out,
              (bytes{0xB0, 0xD8, 0xAC, 0x70}));

    // The lead-in comes off first and the rest is then handled as a kept-prefix input, so the
    // expected results equal those above.
    bytes lead_in = pseudo_random(512, 3);
    EXPECT_EQ(run(cat(lead_in, input), sel_store, op_drop_lead_in).out, input);
    EXPECT_EQ(run(cat(lead_in, input), sel_j4r9, op_drop_lead_in).out,
              cat(prefix, {0xB0, 0xD8, 0xAC, 0x70}));
}

TEST(Statuses, MalformedAndInvalid) {
    // The limits come from the layout. A kept-prefix input needs its 4-byte length word, and a
    // lead-in input needs 512 + 4 = 516 bytes. In "abcd" plus a word, L is 8, so a prefix length
    // may be 4 at most: 5 is refused, and 0xFFFFFFFF is refused as negative.
    struct {
        const char* what;
        bytes input;
        int32_t selector, operation;
        int status;
    } cases[] = {
        {"kept prefix shorter than 4", {1, 2, 3}, sel_j4r9, op_kept_prefix, status_malformed},
        {"kept prefix length negative", cat(of("abcd"), le32(0xFFFFFFFF)), sel_j4r9, op_kept_prefix,
         status_malformed},
        {"kept prefix length past the data", cat(of("abcd"), le32(5)), sel_j4r9, op_kept_prefix,
         status_malformed},
        {"kept prefix length past the data, store", cat(of("abcd"), le32(5)), sel_store,
         op_kept_prefix, status_malformed},
        {"lead-in input shorter than 516", bytes(515, 0), sel_j4r9, op_drop_lead_in,
         status_malformed},
        {"compress with no codec", of("abc"), sel_store, op_compress, status_bad_args},
        {"compress with selector 0", of("abc"), 0, op_compress, status_bad_args},
        {"compress with selector 3", of("abc"), 3, op_compress, status_bad_args},
        {"damaged j4r9 stream", cat(header(0x81, 1), {0x1E}), sel_j4r9, op_decompress,
         status_malformed},
    };
    for (auto& c : cases)
        EXPECT_EQ(run(c.input, c.selector, c.operation).status, c.status) << c.what;
    // The largest length allowed leaves no data to compress, so the output is the prefix alone.
    EXPECT_EQ(run(cat(of("abcd"), le32(4)), sel_j4r9, op_kept_prefix).out, of("abcd")); // k = L - 4
}

TEST(Statuses, DoesNotFit) {
    // Longer than the input buffer, and too long to take the 24 bytes of operation 5.
    bytes in(buffer_size), work(work_buffer_size);
    int32_t n = 0;
    // Has to be refused from the length alone: the buffer really holds only buffer_size bytes, so
    // reading as many as claimed would run past it.
    EXPECT_EQ(convert(in.data(), buffer_size + 1u, work.data(), sel_j4r9, op_decompress, &n),
              status_too_large);
    EXPECT_EQ(decompress_into(work.data(), buffer_size + 1u, in.data(), sel_j4r9, &n),
              status_too_large);
    // One byte more than the largest input that operation 5 takes, buffer_size - 24.
    EXPECT_EQ(run(bytes(buffer_size - 23, 'a'), sel_j4r9, op_compress).status, status_too_large);
    // Decoded output beyond 4 MiB: 'A', then a match of 2^22 at -1 in the bit-count form.
    bytes big =
        from_bits("1"
                  "01000001"
                  "0" +
                  std::string(14, '0') + "0000000000010110" + std::string(22, '0') + "1110");
    // The string has 66 bits and packs into 9 bytes. Its 16-bit field reads 22, and 22 zero bits
    // follow for the length 2^22. With the literal that makes 4194305 bytes, one more than 4 MiB.
    EXPECT_EQ(run(big, sel_j4r9, op_decompress).status, status_too_large);
    // A stream that with its kept prefix passes the input buffer.
    size_t k = buffer_size - 4 - 2000;
    // The input fills the buffer exactly, so its own size is accepted. After the prefix 2004 bytes
    // are left, while 2000 random bytes coded as nine-bit literals need about 2250, so it is the
    // result that does not fit.
    bytes kept(k, 'p');
    EXPECT_EQ(
        run(cat(cat(kept, pseudo_random(2000, 9)), le32(uint32_t(k))), sel_j4r9, op_kept_prefix)
            .status,
        status_too_large);
}

TEST(RoundTrip, VariedData) {
    std::vector<bytes> inputs = {
        {}, {0x00}, {0xFF}, bytes(300, 'a'), text_like(20000), pseudo_random(3000, 1)};
    // Text, noise inside it and a long run at the end, 45700 bytes together, so one stream has to
    // change between kinds of data.
    bytes mixed = text_like(5000);
    bytes noise = pseudo_random(700, 5);
    mixed.insert(mixed.begin() + 1000, noise.begin(), noise.end());
    mixed.insert(mixed.end(), 40000, 'z');
    inputs.push_back(mixed);
    for (int32_t sel : {int32_t(sel_j4r9), int32_t(sel_mo7k)}) {
        for (auto& in : inputs) {
            auto packed = run(in, sel, op_compress);
            ASSERT_EQ(packed.status, status_ok);
            EXPECT_EQ(packed.out[0], sel == sel_j4r9 ? 0x81 : 0x82);
            // Decompressing with the store selector shows that the header alone is enough to find
            // the codec.
            EXPECT_EQ(run(packed.out, sel_store, op_decompress).out, in) << in.size();

            bytes kp = cat(cat(of("keep"), in), le32(4));
            auto kept = run(kp, sel, op_kept_prefix);
            ASSERT_EQ(kept.status, status_ok);
            // A kept-prefix result carries no header, so the four prefix bytes are skipped by hand
            // and the same selector must be given again.
            EXPECT_EQ(run(bytes(kept.out.begin() + 4, kept.out.end()), sel, op_decompress).out, in);
        }
    }
}

TEST(RoundTrip, LargestCompressibleInput) {
    // Exactly the largest input operation 5 takes; a long run keeps the searches short.
    bytes in = text_like(1000);
    // The header and a very short stream fit easily, so this checks the limit on the input length
    // and not the room for output.
    in.resize(buffer_size - 24, 'r');
    for (int32_t sel : {int32_t(sel_j4r9), int32_t(sel_mo7k)}) {
        auto packed = run(in, sel, op_compress);
        ASSERT_EQ(packed.status, status_ok);
        EXPECT_EQ(run(packed.out, sel, op_decompress).out, in);
    }
}

// Gives each test a directory of its own, named after the test and emptied before use, so that
// entries() counts only what the test and the conversions put there.
class Files : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vandrel-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const char* name) { return (dir / name).string(); }
    void put(const char* name, const bytes& b) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a conversion opens it.
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    // A file that does not exist reads as empty, so a test that must tell the two apart also
    // checks entries().
    bytes get(const char* name) {
        std::ifstream f(path(name), std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(f), {});
    }
    size_t entries() { return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {})); }
};

TEST_F(Files, CompressDecompressThroughFiles) {
    put("in", of("abc"));
    EXPECT_EQ(convert_file(path("in").c_str(), path("packed").c_str(), sel_j4r9, op_compress), 0);
    EXPECT_EQ(get("packed"), cat(header(0x81, 3), {0xB0, 0xD8, 0xAC, 0x70}));
    EXPECT_EQ(convert_file(path("packed").c_str(), path("out").c_str(), sel_j4r9, op_decompress),
              0);
    EXPECT_EQ(get("out"), of("abc"));
    // In place: the input is read whole before the output is replaced.
    EXPECT_EQ(convert_file(path("packed").c_str(), path("packed").c_str(), sel_j4r9, op_decompress),
              0);
    EXPECT_EQ(get("packed"), of("abc"));
    // The three are in, packed and out; the in-place conversion replaced packed and added nothing.
    EXPECT_EQ(entries(), 3u); // no temporary file left behind
    // Decompression reads the file into the other buffer: a large one, a bare stream, and a
    // file no codec decodes, which comes out unchanged.
    bytes big = text_like(3000000);
    put("big", big);
    EXPECT_EQ(convert_file(path("big").c_str(), path("big.vdr").c_str(), sel_mo7k, op_compress), 0);
    // The file is mo7k while the selector says j4r9, so the type byte must win here as well.
    EXPECT_EQ(convert_file(path("big.vdr").c_str(), path("out").c_str(), sel_j4r9, op_decompress),
              0);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(get("out") == big);
    put("bare", {0xB0, 0xD8, 0xAC, 0x70});
    EXPECT_EQ(convert_file(path("bare").c_str(), path("out").c_str(), sel_j4r9, op_decompress), 0);
    EXPECT_EQ(get("out"), of("abc"));
    EXPECT_EQ(convert_file(path("bare").c_str(), path("out").c_str(), sel_store, op_decompress), 0);
    EXPECT_EQ(get("out"), (bytes{0xB0, 0xD8, 0xAC, 0x70}));
}

TEST_F(Files, FailuresLeaveNoOutput) {
    put("in", of("abc"));
    put("short", {1, 2});
    put("big", bytes(buffer_size + 1, 'b'));
    // Stands in for a user's earlier result: a conversion that fails must leave its content
    // untouched.
    put("exists", of("keep me"));
    struct {
        const char* in;
        const char* out;
        int32_t selector, operation;
        int status;
    } cases[] = {
        {"missing", "o1", sel_j4r9, op_compress, status_input_failed},
        {"in", "nodir/o2", sel_j4r9, op_compress, status_output_failed},
        {"big", "o3", sel_j4r9, op_decompress, status_too_large},
        {"short", "o4", sel_j4r9, op_kept_prefix, status_malformed},
        {"in", "o5", sel_store, op_compress, status_bad_args},
        {"short", "exists", sel_j4r9, op_kept_prefix, status_malformed},
    };
    for (auto& c : cases) {
        EXPECT_EQ(convert_file(path(c.in).c_str(), path(c.out).c_str(), c.selector, c.operation),
                  c.status)
            << c.in;
    }
    EXPECT_EQ(get("exists"), of("keep me"));
    EXPECT_EQ(entries(), 4u); // in, short, big, exists: nothing else was created
    // A null path is reported as a failure of that side, input or output, and creates no file. A
    // directory as the output path fails the same way.
    EXPECT_EQ(convert_file(nullptr, path("o6").c_str(), sel_j4r9, op_compress),
              status_input_failed);
    EXPECT_EQ(convert_file(path("in").c_str(), nullptr, sel_j4r9, op_compress),
              status_output_failed);
    EXPECT_EQ(convert_file(path("in").c_str(), dir.string().c_str(), sel_j4r9, op_compress),
              status_output_failed);
    EXPECT_EQ(entries(), 4u);
}

#if !defined(_WIN32)
// Putting a new file in the place of the output would turn a device or a link into a plain file.
// These targets must be opened and written through instead.
TEST_F(Files, SpecialTargetsAreWrittenNotReplaced) {
    put("in", of("abc"));
    // A device stays a device.
    EXPECT_EQ(convert_file(path("in").c_str(), "/dev/null", sel_j4r9, op_compress), 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A symbolic link keeps pointing at its target, which receives the result.
    put("target", of("old"));
    fs::create_symlink(path("target"), path("link"));
    EXPECT_EQ(convert_file(path("in").c_str(), path("link").c_str(), sel_j4r9, op_compress), 0);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(get("target"), cat(header(0x81, 3), {0xB0, 0xD8, 0xAC, 0x70}));
    // in, target and link: writing through the link left no extra file.
    EXPECT_EQ(entries(), 3u);
}
#endif

TEST(Statuses, LargestIncompressibleInputDoesNotFit) {
    // The stream of either codec outgrows the 4 MiB buffer behind its 20-byte header.
    bytes in = pseudo_random(buffer_size - 24, 11);
    for (int32_t sel : {int32_t(sel_j4r9), int32_t(sel_mo7k)})
        EXPECT_EQ(run(in, sel, op_compress).status, status_too_large) << sel;
}
