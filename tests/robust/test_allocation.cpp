// Calls under memory pressure: every allocation the library makes is failed in turn (the
// program is linked with malloc, calloc and free wrapped). Each such call frees whatever it had
// obtained, and either returns 5 with no file created or changed, or, where the memory only
// speeds the work up, does without it and gives the very same result. The two working
// buffers are indispensable. A second check lowers the address space limit of a fresh
// process so that the real allocator refuses the buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "child.h"
#include "entry/convert.h"
#include "entry/file_io.h"
#include "entry/members.h"
#include "j4r9/j4r9.h"
#include "match/match_finder.h"
#include "mo7k/mo7k.h"
#include "vandrel.h"

using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// The wrapped allocator. While armed it counts calls, fails the one numbered fail_at (from 1)
// and keeps the number of blocks handed out and not yet freed (from any thread).
namespace {
std::atomic<bool> armed = false;
std::atomic<long> calls = 0;
long fail_at = 0;
std::atomic<long> live = 0;
} // namespace

extern "C" void* __real_malloc(size_t);
extern "C" void* __real_calloc(size_t, size_t);
extern "C" void __real_free(void*);

extern "C" void* __wrap_malloc(size_t n) {
    if (!armed) return __real_malloc(n);
    if (++calls == fail_at) return nullptr;
    void* p = __real_malloc(n);
    if (p != nullptr) ++live;
    return p;
}

extern "C" void* __wrap_calloc(size_t count, size_t n) {
    if (!armed) return __real_calloc(count, n);
    if (++calls == fail_at) return nullptr;
    void* p = __real_calloc(count, n);
    if (p != nullptr) ++live;
    return p;
}

extern "C" void __wrap_free(void* p) {
    if (armed && p != nullptr) --live;
    __real_free(p);
}

namespace {

struct counted {
    int status;
    long calls, live;
};

counted call_with_failure(long n, const std::string& in, const std::string& out, int32_t sel,
                          int32_t op) {
    calls = 0;
    live = 0;
    fail_at = n;
    armed = true;
    int status = vandrel::convert_file(in.c_str(), out.c_str(), sel, op);
    armed = false;
    return {status, calls, live};
}

class Allocation : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vandrel-alloc-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string put(const char* name, const bytes& b) {
        std::string p = dir + "/" + name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return p;
    }
    bytes get(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return bytes(std::istreambuf_iterator<char>(f), {});
    }
    std::set<std::string> names() {
        std::set<std::string> s;
        for (auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
        return s;
    }
    std::string dir;
};

TEST_F(Allocation, EachFailedAllocationGivesStatusFiveAndLeaksNothing) {
    bytes text;
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>("abcabd"[i % 6] + i / 700));
    std::string plain = put("plain", text);
    // A packed copy to decompress, and a target that every failed call must leave alone.
    ASSERT_EQ(vandrel::convert_file(plain.c_str(), (dir + "/packed").c_str(), vandrel::sel_j4r9,
                                    vandrel::op_compress),
              0);
    std::string packed = dir + "/packed";
    // An executable image whose data block is the text: block offset 96 (64 + 32), data at 96.
    bytes image(96);
    const uint32_t words[] = {64, 32, 0, static_cast<uint32_t>(text.size()), 96, 4096, 80};
    for (size_t w = 0; w < 7; ++w)
        for (int b = 0; b < 4; ++b) image[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    image.insert(image.end(), text.begin(), text.end());
    std::string program = put("program", image);
    std::string target = put("target", {'k', 'e', 'e', 'p'});
    const std::set<std::string> files = names();

    struct {
        const char* what;
        std::string in;
        int32_t sel, op;
    } cases[] = {
        {"compress j4r9", plain, vandrel::sel_j4r9, vandrel::op_compress},
        {"compress mo7k", plain, vandrel::sel_mo7k, vandrel::op_compress},
        {"decompress", packed, vandrel::sel_j4r9, vandrel::op_decompress},
        {"copy unchanged", plain, vandrel::sel_store, vandrel::op_decompress},
        {"image mo7k", program, vandrel::sel_mo7k, 0},
        {"image j4r9", program, vandrel::sel_j4r9, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A run that fails nothing gives the result and how many allocations the call makes.
        std::string reference = dir + "/reference";
        counted full = call_with_failure(0, c.in, reference, c.sel, c.op);
        EXPECT_EQ(full.live, 0);
        ASSERT_EQ(full.status, 0);
        ASSERT_GE(full.calls, 2); // at least the two buffers
        const bytes expected = get(reference);
        fs::remove(reference);
        for (long n = 1; n <= full.calls; ++n) {
            put("target", {'k', 'e', 'e', 'p'});
            counted r = call_with_failure(n, c.in, target, c.sel, c.op);
            EXPECT_EQ(r.live, 0) << "allocation " << n;
            if (n <= 2 || r.status != 0) {
                EXPECT_EQ(r.status, vandrel::status_no_memory) << "allocation " << n;
                EXPECT_EQ(get(target), bytes({'k', 'e', 'e', 'p'})) << "allocation " << n;
            } else {
                EXPECT_EQ(get(target), expected) << "allocation " << n;
            }
            EXPECT_EQ(names(), files) << "allocation " << n;
        }
    }
}

// Levels 7 to 9 in memory: each of their allocations failed in turn gives status 5 and frees
// everything, or (an allocation whose memory only speeds the work up) the very same file.
TEST(AllocationLevels, EachFailedAllocationGivesStatusFiveAndLeaksNothing) {
    bytes text;
    for (int i = 0; i < 3000; ++i) text.push_back(static_cast<uint8_t>("abcabd"[i % 6] + i / 700));
    bytes in(vandrel::buffer_size), work(vandrel::work_buffer_size);
    auto run = [&](long n, int32_t sel, int32_t level, bytes* result) {
        std::copy(text.begin(), text.end(), in.begin());
        int32_t len = 0;
        calls = 0;
        live = 0;
        fail_at = n;
        armed = true;
        int status = vandrel::convert_level(in.data(), text.size(), work.data(), sel,
                                            vandrel::op_compress, level, &len);
        armed = false;
        result->assign(in.begin(), in.begin() + len);
        return counted{status, calls, live};
    };
    for (int32_t sel : {vandrel::sel_j4r9, vandrel::sel_mo7k})
        for (int32_t level : {7, 9}) {
            SCOPED_TRACE(std::to_string(sel) + " level " + std::to_string(level));
            bytes expected, got;
            counted full = run(0, sel, level, &expected);
            ASSERT_EQ(full.status, 0);
            EXPECT_EQ(full.live, 0);
            for (long n = 1; n <= full.calls; ++n) {
                counted r = run(n, sel, level, &got);
                EXPECT_EQ(r.live, 0) << "allocation " << n;
                if (r.status == 0)
                    EXPECT_EQ(got, expected) << "allocation " << n;
                else
                    EXPECT_EQ(r.status, vandrel::status_no_memory) << "allocation " << n;
            }
        }
}

// The encoders on three threads: each allocation failed in turn (which one is number n depends
// on the threads' timing) gives the single-threaded stream, on fewer threads or on one, or
// status 5, and frees everything. Ranges shorter than the window, so that a thread left
// without its match index (every search then the plain scan) stays quick.
TEST(AllocationThreads, EachFailedAllocationGivesTheSameStreamOrStatusFive) {
    bytes text;
    for (int i = 0; i < 12000; ++i)
        text.push_back(static_cast<uint8_t>("abcabdxyz"[(i * 7 + i / 300) % 9] + i % 5 * (i % 3)));
    const int32_t n = static_cast<int32_t>(text.size());
    auto run = [&](long fail, int32_t sel, int32_t threads, bytes* stream) {
        bytes out(2 * text.size() + 64);
        vandrel::bit_state bs;
        vandrel::bits_start_write(&bs, out.data());
        calls = 0;
        live = 0;
        fail_at = fail;
        armed = true;
        int status = vandrel::status_ok;
        if (sel == vandrel::sel_j4r9)
            vandrel::j4r9_encode(&bs, text.data(), n, 0, vandrel::j4r9_output_limit,
                                 vandrel::match_window, threads);
        else
            vandrel::mo7k_encode(&bs, vandrel::match_length_weight, text.data(), n, 0,
                                 vandrel::j4r9_output_limit, vandrel::match_window,
                                 static_cast<int32_t>(out.size()), &status, threads);
        armed = false;
        stream->assign(out.begin(), out.begin() + bs.pos);
        return counted{status, calls, live};
    };
    for (int32_t sel : {vandrel::sel_j4r9, vandrel::sel_mo7k}) {
        SCOPED_TRACE(sel);
        bytes expected, got;
        ASSERT_EQ(run(0, sel, 1, &expected).status, 0);
        counted full = run(0, sel, 3, &got);
        ASSERT_EQ(full.status, 0);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(full.live, 0);
        EXPECT_GE(full.calls, 5); // the pass's memory, the threads' indexes, the later passes'
        for (long k = 1; k <= full.calls + 2; ++k) {
            counted r = run(k, sel, 3, &got);
            EXPECT_EQ(r.live, 0) << "allocation " << k;
            if (r.status == 0)
                EXPECT_EQ(got, expected) << "allocation " << k;
            else
                EXPECT_EQ(r.status, vandrel::status_no_memory) << "allocation " << k;
        }
    }
}

// Members side by side: the working memory of the second member is obtained when a batch
// first holds two. Each allocation failed in turn gives the same members (fewer
// at once) or status 5, and frees everything.
TEST(AllocationMembers, EachFailedAllocationGivesTheSameMembersOrStatusFive) {
    bytes data(static_cast<size_t>(vandrel::member_input_max) + 5000, 0);
    for (size_t i = 0; i < data.size(); i += 4099) data[i] = static_cast<uint8_t>(i >> 12);
    auto run = [&](long fail, bytes* out) {
        out->assign(vandrel_compress_bound(data.size()), 0);
        size_t written = 0;
        calls = 0;
        live = 0;
        fail_at = fail;
        armed = true;
        int status = vandrel_compress(data.data(), data.size(), out->data(), out->size(), &written,
                                      VANDREL_J4R9, 6, 2);
        armed = false;
        out->resize(written);
        return counted{status, calls, live};
    };
    bytes expected, got;
    counted full = run(0, &expected);
    ASSERT_EQ(full.status, VANDREL_OK);
    EXPECT_EQ(full.live, 0);
    int done_without = 0; // failures the batch got over with fewer members at once
    for (long k = 1; k <= full.calls + 2; ++k) {
        counted r = run(k, &got);
        EXPECT_EQ(r.live, 0) << "allocation " << k;
        if (r.status == VANDREL_OK) {
            EXPECT_EQ(got, expected) << "allocation " << k;
            done_without += k <= full.calls;
        } else {
            EXPECT_EQ(r.status, VANDREL_NO_MEMORY) << "allocation " << k;
        }
    }
    EXPECT_GT(done_without, 0);
}

#if defined(__SANITIZE_ADDRESS__)
#define VANDREL_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANDREL_UNDER_ASAN 1
#endif
#endif

// The real allocator refusing. The check runs in a fresh image of this program (started with
// the variable below set), whose heap holds nothing from earlier calls: its address space is
// capped a little above what it already uses, once below one buffer and once between one and
// two, before cmp_main's work begins.
const char* const low_limit_variable = "VANDREL_TEST_LOW_ADDRESS_SPACE";

int low_limit_check(long headroom, const char* in, const char* out) {
    long pages = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr || std::fscanf(f, "%ld", &pages) != 1) return robust::child_skip;
    std::fclose(f);
    rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    rlimit lim = {cap, cap};
    if (setrlimit(RLIMIT_AS, &lim) != 0) return robust::child_skip;
    int status = vandrel::convert_file(in, out, vandrel::sel_j4r9, vandrel::op_compress);
    if (status == vandrel::status_no_memory) return robust::child_pass;
    std::fprintf(stderr, "status %d under a limit of %ld bytes above use\n", status, headroom);
    return robust::child_fail;
}

// Runs before main in the started image.
const bool low_limit_image = [] {
    const char* v = std::getenv(low_limit_variable);
    if (v == nullptr) return false;
    std::string args(v); // headroom, input path, output path, separated by newlines
    size_t a = args.find('\n'), b = args.find('\n', a + 1);
    std::string in = args.substr(a + 1, b - a - 1), out = args.substr(b + 1);
    std::fflush(nullptr);
    _exit(low_limit_check(std::atol(args.c_str()), in.c_str(), out.c_str()));
}();

TEST_F(Allocation, LowAddressSpaceLimitGivesStatusFive) {
#if defined(VANDREL_UNDER_ASAN)
    GTEST_SKIP() << "AddressSanitizer reserves its shadow memory beyond any such limit";
#else
    std::string in = put("in", {'a', 'b', 'c'});
    std::string out = dir + "/out";
    for (long headroom : {1L << 20, 6L << 20}) {
        SCOPED_TRACE(headroom);
        EXPECT_CHILD(robust::run_in_child([&] {
            std::string v = std::to_string(headroom) + "\n" + in + "\n" + out;
            setenv(low_limit_variable, v.c_str(), 1);
            char self[] = "/proc/self/exe";
            char* argv[] = {self, nullptr};
            execv(self, argv);
            std::fprintf(stderr, "skipped: cannot start a fresh image (%s)\n", strerror(errno));
            return robust::child_skip;
        }));
        EXPECT_FALSE(fs::exists(out));
    }
#endif
}

} // namespace
