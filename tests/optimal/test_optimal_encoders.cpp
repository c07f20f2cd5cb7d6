// The shortest-path encoders (levels 7 to 9) write streams the codecs' decoders read back
// exactly, over a window reaching to the input's first byte; convert_level keeps the smaller
// of their stream and convert's, so it is never larger than convert's and decodes the same way.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "j4r9/j4r9.h"
#include "match/match_finder.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_compress_optimal.h"
#include "test_rng.h"

#ifdef VANDREL1_PATH
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "vandrel1.h"
#endif

using namespace vandrel;

namespace {

using bytes = std::vector<uint8_t>;

bytes random_bytes(size_t n, uint64_t seed) {
    rng r{seed};
    bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(r.next());
    return b;
}

bytes periodic(size_t n, size_t period, uint64_t seed) {
    bytes p = random_bytes(period, seed), b(n);
    for (size_t i = 0; i < n; ++i) b[i] = p[i % period];
    return b;
}

// Words from a small vocabulary with spaces and line breaks: prose-like repeats at every
// distance.
bytes word_text(size_t n, uint64_t seed) {
    static const char* words[] = {"the", "of",     "stream", "match", "length",  "distance",
                                  "a",   "window", "table",  "bit",   "encoder", "and",
                                  "to",  "run",    "count",  "code",  "literal", "parse"};
    rng r{seed};
    bytes b;
    while (b.size() < n) {
        const char* w = words[r.below(sizeof words / sizeof *words)];
        b.insert(b.end(), w, w + std::strlen(w));
        b.push_back(r.below(12) == 0 ? '\n' : ' ');
    }
    b.resize(n);
    return b;
}

// Runs, random stretches, short repeats and a far copy, mixed.
bytes mixed(size_t n, uint64_t seed) {
    rng r{seed};
    bytes b;
    while (b.size() < n) {
        switch (r.below(4)) {
        case 0:
            b.insert(b.end(), 1 + r.below(300), static_cast<uint8_t>(r.next()));
            break;
        case 1: {
            bytes x = random_bytes(1 + r.below(200), r.next());
            b.insert(b.end(), x.begin(), x.end());
            break;
        }
        default:
            if (b.size() > 10) {
                size_t from = r.below(static_cast<uint32_t>(b.size() - 1));
                size_t len = 2 + r.below(100);
                for (size_t k = 0; k < len; ++k) b.push_back(b[from + k]);
            }
        }
    }
    b.resize(n);
    return b;
}

// A random block, then the same block again: its copy lies farther back than 32 KiB.
bytes far_repeat(size_t block) {
    bytes b = random_bytes(2 * block, 77);
    std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(block),
              b.begin() + static_cast<std::ptrdiff_t>(block));
    return b;
}

struct named {
    std::string name;
    bytes data;
};

std::vector<named> inputs() {
    return {
        {"empty", {}},
        {"one byte", {0x61}},
        {"two bytes", {0x61, 0x62}},
        {"two equal bytes", {0x61, 0x61}},
        {"run of 70000", bytes(70000, 'x')},
        {"random", random_bytes(60000, 1)},
        {"period 3", periodic(30000, 3, 2)},
        {"period 7", periodic(30000, 7, 3)},
        {"period 300", periodic(50000, 300, 4)},
        {"words", word_text(200000, 5)},
        {"mixed", mixed(150000, 6)},
        {"far repeat", far_repeat(48 * 1024)},
    };
}

bytes encode_optimal(int32_t selector, const bytes& data, int32_t level) {
    bytes out(work_buffer_size);
    bit_state bs;
    bits_start_write(&bs, out.data());
    int status = -1;
    int32_t n = static_cast<int32_t>(data.size());
    if (selector == sel_j4r9)
        EXPECT_EQ(j4r9_encode_optimal(&bs, data.data(), n, j4r9_output_limit, level, &status), n);
    else
        mo7k_encode_optimal(&bs, data.data(), n, level, buffer_size, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bs.bits_left, 8);
    out.resize(static_cast<size_t>(bs.pos));
    return out;
}

// The stream through both decoders of the codec (the fast one and the field-by-field one).
void expect_decodes_to(int32_t selector, const bytes& stream, const bytes& data) {
    for (bool plain : {false, true}) {
        bytes out(buffer_size);
        bit_state bs;
        bits_start_read(&bs, stream.data(), static_cast<int32_t>(stream.size()));
        int status = -1;
        int32_t count;
        if (selector == sel_j4r9)
            count = plain ? j4r9_decode_plain(&bs, out.data(), buffer_size, &status)
                          : j4r9_decode(&bs, out.data(), buffer_size, &status);
        else
            count = plain ? mo7k_decode_plain(&bs, out.data(), buffer_size, &status)
                          : mo7k_decode(&bs, out.data(), buffer_size, &status);
        ASSERT_EQ(status, 0) << (plain ? "plain decoder" : "decoder");
        ASSERT_EQ(count, static_cast<int32_t>(data.size()));
        ASSERT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    }
}

// The compressed file of convert_level (op 5) and of convert.
bytes compress_file(int32_t selector, const bytes& data, int32_t level) {
    bytes in(buffer_size), work(work_buffer_size);
    std::copy(data.begin(), data.end(), in.begin());
    int32_t len = 0;
    int status = level == 0
                     ? convert(in.data(), data.size(), work.data(), selector, op_compress, &len)
                     : convert_level(in.data(), data.size(), work.data(), selector, op_compress,
                                     level, &len);
    EXPECT_EQ(status, 0);
    in.resize(static_cast<size_t>(len));
    return in;
}

bytes decompress_file(const bytes& file) {
    bytes in(buffer_size), work(work_buffer_size);
    std::copy(file.begin(), file.end(), in.begin());
    int32_t len = 0;
    EXPECT_EQ(convert(in.data(), file.size(), work.data(), sel_j4r9, op_decompress, &len), 0);
    in.resize(static_cast<size_t>(len));
    return in;
}

const char* codec_name(int32_t selector) { return selector == sel_j4r9 ? "j4r9" : "mo7k"; }

} // namespace

TEST(OptimalEncoders, StreamsDecodeWithTheCodecsDecoders) {
    for (const named& in : inputs())
        for (int32_t selector : {sel_j4r9, sel_mo7k})
            for (int32_t level : {7, 8, 9}) {
                SCOPED_TRACE(in.name + " " + codec_name(selector) + " -" + std::to_string(level));
                expect_decodes_to(selector, encode_optimal(selector, in.data, level), in.data);
            }
}

TEST(OptimalEncoders, LevelsNeverLargerThanConvertAndReadBackByIt) {
    for (const named& in : inputs())
        for (int32_t selector : {sel_j4r9, sel_mo7k}) {
            bytes plain = compress_file(selector, in.data, 0);
            EXPECT_EQ(compress_file(selector, in.data, 6), plain) << in.name;
            for (int32_t level : {7, 8, 9}) {
                SCOPED_TRACE(in.name + " " + codec_name(selector) + " -" + std::to_string(level));
                bytes file = compress_file(selector, in.data, level);
                EXPECT_LE(file.size(), plain.size());
                EXPECT_EQ(decompress_file(file), in.data);
            }
        }
}

// What the long window and the parse are for: a copy beyond 32 KiB, and prose-like repeats.
TEST(OptimalEncoders, FarCopiesAndRepeatsComeOutSmaller) {
    for (int32_t selector : {sel_j4r9, sel_mo7k}) {
        bytes far = far_repeat(48 * 1024);
        EXPECT_LT(compress_file(selector, far, 9).size() * 10,
                  compress_file(selector, far, 6).size() * 6)
            << codec_name(selector);
        bytes words = word_text(200000, 5);
        EXPECT_LT(compress_file(selector, words, 9).size() * 100,
                  compress_file(selector, words, 6).size() * 98)
            << codec_name(selector);
    }
}

// The largest input the compressed-file form takes, through the cheapest and the dearest level:
// a random half and its copy, so matches reach back 2 MiB (7 j4r9 distance groups, a mo7k
// distance of 21 bits).
TEST(OptimalEncoders, InputNearFourMebibytes) {
    bytes data = far_repeat((buffer_size - header_size - 4) / 2);
    for (int32_t selector : {sel_j4r9, sel_mo7k}) {
        SCOPED_TRACE(codec_name(selector));
        expect_decodes_to(selector, encode_optimal(selector, data, 7), data);
        bytes file = compress_file(selector, data, 9);
        // The copy costs next to nothing: the half of random bytes as literals (9 bits each in
        // j4r9, 8 in mo7k) and little more.
        EXPECT_LT(file.size(), data.size() / 2 * (selector == sel_j4r9 ? 114 : 101) / 100);
        EXPECT_EQ(decompress_file(file), data);
    }
}

// The j4r9 output limit stops the encoder before a token as j4r9_encode does: 40 bytes with no
// match and a limit of 5 give five literals (5 bytes and 5 pending bits), result 4.
TEST(OptimalEncoders, J4r9OutputLimit) {
    bytes data(40);
    for (int i = 0; i < 40; ++i) data[i] = static_cast<uint8_t>(i);
    for (bool optimal : {false, true}) {
        bytes out(64);
        bit_state bs;
        bits_start_write(&bs, out.data());
        int status = 0;
        int32_t result = optimal ? j4r9_encode_optimal(&bs, data.data(), 40, 5, 9, &status)
                                 : j4r9_encode(&bs, data.data(), 40, 0, 5, match_window);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(result, 4);
        EXPECT_EQ(bs.pos, 5);
        EXPECT_EQ(bs.bits_left, 3);
    }
}

TEST(OptimalEncoders, LevelOutOfRange) {
    bytes in(buffer_size, 0), work(work_buffer_size);
    int32_t len = 7;
    for (int32_t level : {0, 10, -1})
        EXPECT_EQ(convert_level(in.data(), 10, work.data(), sel_mo7k, op_compress, level, &len),
                  status_bad_args);
    EXPECT_EQ(len, 0);
}

#ifdef VANDREL1_PATH
// A file written at level 9 is an ordinary compressed file: cmp_main's decompression reads it.
TEST(OptimalEncoders, CmpMainReadsALevel9File) {
    void* lib = dlopen(VANDREL1_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto cmp = reinterpret_cast<decltype(&cmp_main)>(dlsym(lib, "cmp_main"));
    ASSERT_NE(cmp, nullptr);
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("vandrel-optimal-" + std::to_string(getpid()));
    fs::create_directories(dir);
    bytes data = word_text(100000, 11);
    for (int32_t selector : {sel_j4r9, sel_mo7k}) {
        bytes file = compress_file(selector, data, 9);
        ASSERT_LT(file.size(), compress_file(selector, data, 0).size()); // the optimal stream
        std::string packed = (dir / "packed").string(), out = (dir / "out").string();
        std::ofstream(packed, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        EXPECT_EQ(cmp(packed.c_str(), out.c_str(), selector, 3) & 0xFF, 0);
        std::ifstream f(out, std::ios::binary);
        bytes back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(back, data) << codec_name(selector);
    }
    fs::remove_all(dir);
    dlclose(lib);
}
#endif
