// Conversions running at once on many threads get exactly the bytes and the status each gets
// alone: every operation, both codecs, in memory and through files, mixed in a different
// order on every thread, round after round.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "entry/convert.h"
#include "entry/file_io.h"
#include "entry/threads.h"
#include "test_rng.h"

using namespace vandrel;
using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// The alone result is stored beside the input: status stays -1 until the single-threaded pass
// fills it and output. Once the threads start, the tests only read the jobs, so sharing them needs
// no lock.
struct job {
    std::string what;
    bytes input;
    int32_t selector, operation;
    int status; // of the call made alone
    bytes output;
    job(std::string w, bytes in, int32_t sel, int32_t op)
        : what(std::move(w)), input(std::move(in)), selector(sel), operation(op), status(-1) {}
};

// One call as cmp_main makes it: buffers of its own, allocated and released around it.
int run(const job& j, bytes* out) {
    // Each call owns both buffers, so two calls running at once have no memory in common except
    // the job they read. The result comes back in the input buffer, not in work.
    uint8_t* in = static_cast<uint8_t*>(std::malloc(buffer_size));
    uint8_t* work = static_cast<uint8_t*>(std::malloc(work_buffer_size));
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!j.input.empty()) std::memcpy(in, j.input.data(), j.input.size());
    int32_t n = 0;
    int st = convert(in, j.input.size(), work, j.selector, j.operation, &n);
    out->assign(in, in + n);
    std::free(work);
    std::free(in);
    return st;
}

// Draws from only six words, with a digit after roughly one word in five, so the bytes are full of
// repeats. The loop can overshoot n by part of a word, and the resize cuts it back.
bytes text(size_t n, uint64_t seed) {
    static const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta, "};
    rng r{seed};
    bytes b;
    while (b.size() < n) {
        const char* w = words[r.below(6)];
        b.insert(b.end(), w, w + std::strlen(w));
        if (r.below(5) == 0) b.push_back(static_cast<uint8_t>('0' + r.below(10)));
    }
    b.resize(n);
    return b;
}

bytes noise(size_t n, uint64_t seed) {
    rng r{seed};
    bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(r.next());
    return b;
}

// Builds runs of one random value each, 1 to 70 bytes long. The last run may pass n and is cut to
// fit.
bytes runs(size_t n, uint64_t seed) {
    rng r{seed};
    bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + r.below(70), static_cast<uint8_t>(r.next()));
    b.resize(n);
    return b;
}

// Overwrites four bytes in place, lowest first, and does not grow the vector: b must already hold
// at + 4 bytes. 0x4000 is stored as 00 40 00 00.
void put_le32(bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An executable image whose data block is `block`, placed at offset 128.
bytes image_of(const bytes& block) {
    // The word at offset 8 is not set and keeps its 0x90 filler. The block's size goes to offset
    // 12 and its position, 128, to offset 16, so an empty block gives an image of exactly 128
    // bytes.
    bytes b(128, 0x90);
    put_le32(b, 0, 100);
    put_le32(b, 4, 28);
    put_le32(b, 12, static_cast<uint32_t>(block.size()));
    put_le32(b, 16, 128);
    put_le32(b, 20, 0x4000);
    put_le32(b, 24, 0x200);
    b.resize(128 + block.size());
    std::copy(block.begin(), block.end(), b.begin() + 128);
    return b;
}

// Lays out prefix, data, then the prefix length as a little-endian word. A 500-byte prefix before
// 3000 bytes of data gives 3504 bytes ending in F4 01 00 00.
bytes with_prefix(const bytes& prefix, const bytes& data) {
    bytes b = prefix;
    b.insert(b.end(), data.begin(), data.end());
    // Room for the length word has to exist before put_le32 writes it, and the offset of that word
    // is taken from the grown size.
    b.resize(b.size() + 4);
    put_le32(b, b.size() - 4, static_cast<uint32_t>(prefix.size()));
    return b;
}

// Five sources give seven jobs each, 35 in all: three operations for each of two codecs, and one
// lead-in job. The ten compressing jobs then add a decompression each, and a damaged one where the
// output is long enough.
std::vector<job> mixed_jobs() {
    const bytes sources[] = {text(70000, 1), runs(50000, 2), noise(20000, 3), text(3000, 4),
                             bytes{}};
    std::vector<job> jobs;
    int k = 0;
    for (const bytes& src : sources) {
        std::string name = "source " + std::to_string(k++);
        for (int32_t sel : {sel_j4r9, sel_mo7k}) {
            std::string codec = sel == sel_j4r9 ? " j4r9" : " mo7k";
            jobs.push_back(job{name + codec + " compress", src, sel, op_compress});
            jobs.push_back(job{name + codec + " kept prefix", with_prefix(text(500, 9), src), sel,
                               op_kept_prefix});
            jobs.push_back(job{name + codec + " image", image_of(src), sel, 0});
        }
        // 512 bytes to be dropped, the source, then four zero bytes. Those zeros are the length
        // word of an empty kept prefix, so all of the source is left to compress.
        bytes lead_in = noise(512, 5);
        lead_in.insert(lead_in.end(), src.begin(), src.end());
        lead_in.resize(lead_in.size() + 4, 0);
        jobs.push_back(job{name + " drop lead-in", lead_in, sel_mo7k, op_drop_lead_in});
    }
    // Decompressing what the compressing calls wrote, and damaged copies of it.
    size_t compressing = jobs.size();
    // The bound was taken before the loop because the loop itself appends to jobs. Without it the
    // walk would go on into the decompressions being added.
    for (size_t i = 0; i < compressing; ++i) {
        if (jobs[i].operation != op_compress) continue;
        bytes out;
        if (run(jobs[i], &out) != status_ok) ADD_FAILURE() << jobs[i].what;
        // The j4r9 selector is passed for mo7k files too: the type byte in the file's header picks
        // the codec.
        jobs.push_back(job{jobs[i].what + ", decompressed", out, sel_j4r9, op_decompress});
        if (out.size() > 40) {
            // Flips one bit in the middle byte. The smallest output that gets here has 41 bytes,
            // so the index is at least 20, just past the 20-byte header: the stream is damaged,
            // not the header. Whether decoding then fails or yields other bytes, it must do the
            // same on every thread.
            out[out.size() / 2] ^= 0x10;
            jobs.push_back(job{jobs[i].what + ", damaged", out, sel_j4r9, op_decompress});
        }
    }
    return jobs;
}

} // namespace

TEST(ConcurrentCalls, EveryResultAsWhenMadeAlone) {
    std::vector<job> jobs = mixed_jobs();
    // The reference results have to be complete before the first thread starts, since the threads
    // compare against them unlocked.
    for (job& j : jobs) j.status = run(j, &j.output);

    const int threads = 8, rounds = 2;
    std::atomic<int> wrong{0};
    // One slot per thread, written by that thread alone and read after the joins, so the strings
    // need no lock. Only the counter is shared.
    std::vector<std::string> first_wrong(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while threads are starting.
        // Everything captured by reference outlives them, as they are joined below.
        pool.emplace_back([&, t] {
            rng r{static_cast<uint64_t>(t) + 100};
            for (int round = 0; round < rounds; ++round) {
                for (size_t i = 0; i < jobs.size(); ++i) {
                    // Thread t steps through the jobs with stride 2t + 1 (1, 3, 5 up to 15) plus a
                    // random shift of a few places. A round makes jobs.size() calls but may repeat
                    // some jobs and skip others.
                    const job& j = jobs[(i * (2 * t + 1) + r.below(7)) % jobs.size()];
                    bytes out;
                    int st = run(j, &out);
                    if (st != j.status || out != j.output) {
                        // The increment stands in the left operand, so each mismatch is counted
                        // even when the slot already holds a name. The slot keeps the thread's
                        // first mismatch.
                        if (wrong++ == 0 || first_wrong[t].empty()) first_wrong[t] = j.what;
                    }
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_TRUE(first_wrong[t].empty()) << "thread " << t << ": " << first_wrong[t];
    EXPECT_EQ(wrong.load(), 0);
}

// The same through files, as cmp_main does it: each thread its own input and output files.
TEST(ConcurrentCalls, FileConversionsAsWhenMadeAlone) {
    std::vector<job> jobs = mixed_jobs();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, and dir is
    // copied from it only afterwards.
    char tmpl[] = "/tmp/vandrel-threads-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // The tag keeps callers apart: "alone" for the reference pass, then the thread number. Two
    // threads with one tag would overwrite each other's files.
    auto convert_through_files = [&](const job& j, const std::string& tag, bytes* out) {
        std::string in = dir + "/in" + tag, res = dir + "/out" + tag;
        {
            // The braces close the stream, and so flush it, before convert_file opens the same
            // path.
            std::ofstream f(in, std::ios::binary);
            f.write(reinterpret_cast<const char*>(j.input.data()),
                    static_cast<std::streamsize>(j.input.size()));
        }
        // Removes the previous job's result. A failing conversion leaves an existing output alone,
        // so the old bytes would otherwise be read as this job's; a missing file reads as empty.
        fs::remove(res);
        int st = convert_file(in.c_str(), res.c_str(), j.selector, j.operation);
        std::ifstream f(res, std::ios::binary);
        out->assign(std::istreambuf_iterator<char>(f), {});
        return st;
    };
    for (job& j : jobs) j.status = convert_through_files(j, "alone", &j.output);

    const int threads = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (size_t i = 0; i < jobs.size(); ++i) {
                const job& j = jobs[(i * 5 + static_cast<size_t>(t) * 3) % jobs.size()];
                bytes out;
                if (convert_through_files(j, std::to_string(t), &out) != j.status ||
                    out != j.output)
                    ++wrong;
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0);
    fs::remove_all(dir);
}

// Calls that split their own work over threads, several such calls at once: every result
// equals the single-threaded one. Inputs of 2 to 3 segments' worth of thread_min_input so
// each call really starts threads, in both codecs and in the kept-prefix and image forms.
TEST(ConcurrentCalls, ThreadsInsideEachCall) {
    const size_t big = 2 * thread_min_input + 5000;
    bytes zeros_inside = text(big + thread_min_input, 22);
    // The zero stretch is thread_min_input + 8000 bytes long, with 1000 bytes of text before it
    // and more text after it.
    std::fill(zeros_inside.begin() + 1000, zeros_inside.begin() + thread_min_input + 9000, 0);
    bytes sources[] = {text(big, 21), zeros_inside, noise(big, 23)};
    std::vector<job> jobs;
    for (const bytes& src : sources) {
        for (int32_t sel : {sel_j4r9, sel_mo7k}) {
            jobs.push_back(job{"compress", src, sel, op_compress});
            jobs.push_back(job{"kept prefix", with_prefix(text(300, 9), src), sel, op_kept_prefix});
        }
        jobs.push_back(job{"image", image_of(src), sel_mo7k, 0});
    }
    auto run_with = [](const job& j, int32_t threads, bytes* out) {
        uint8_t* in = static_cast<uint8_t*>(std::malloc(buffer_size));
        uint8_t* work = static_cast<uint8_t*>(std::malloc(work_buffer_size));
        std::memcpy(in, j.input.data(), j.input.size());
        int32_t n = 0;
        int st = convert_threads(in, j.input.size(), work, j.selector, j.operation, threads, &n);
        out->assign(in, in + n);
        std::free(work);
        std::free(in);
        return st;
    };
    // One thread per call gives the reference that the split calls must match byte for byte.
    for (job& j : jobs) j.status = run_with(j, 1, &j.output);

    const int callers = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < callers; ++t) {
        pool.emplace_back([&, t] {
            for (size_t i = 0; i < jobs.size(); ++i) {
                const job& j = jobs[(i + static_cast<size_t>(t) * 3) % jobs.size()];
                bytes out;
                // The four callers ask for 2, 3, 4 and 2 threads, so calls with different splits
                // overlap. Each caller goes through all 15 jobs once, starting three jobs after
                // the one before.
                if (run_with(j, 2 + t % 3, &out) != j.status || out != j.output) ++wrong;
            }
        });
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Levels 7 to 9 (the shortest-path encoders beside the codecs' own) at once on many threads.
TEST(ConcurrentLevels, EveryResultAsWhenMadeAlone) {
    struct level_job {
        bytes input;
        int32_t selector, level;
        int status;
        bytes output;
    };
    // Three sources, two codecs and the levels 7 and 9 make 12 jobs.
    std::vector<level_job> jobs;
    const bytes sources[] = {text(40000, 11), runs(30000, 12), noise(5000, 13)};
    for (const bytes& src : sources)
        for (int32_t sel : {sel_j4r9, sel_mo7k})
            for (int32_t level : {7, 9}) jobs.push_back({src, sel, level, -1, {}});
    auto call = [](const level_job& j, bytes* out) {
        bytes in(buffer_size), work(work_buffer_size);
        std::copy(j.input.begin(), j.input.end(), in.begin());
        int32_t n = 0;
        int st = convert_level(in.data(), j.input.size(), work.data(), j.selector, op_compress,
                               j.level, &n);
        out->assign(in.begin(), in.begin() + n);
        return st;
    };
    for (level_job& j : jobs) j.status = call(j, &j.output);
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 6; ++t)
        pool.emplace_back([&, t] {
            for (size_t i = 0; i < jobs.size(); ++i) {
                // Starting points 5t modulo 12 are 0, 5, 10, 3, 8 and 1, so no two threads begin
                // on the same job.
                const level_job& j = jobs[(i + static_cast<size_t>(t) * 5) % jobs.size()];
                bytes out;
                if (call(j, &out) != j.status || out != j.output) ++wrong;
            }
        });
    for (auto& th : pool) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

struct tally_round {
    std::vector<std::atomic<int32_t>>* runs;
    int32_t round;
};

// Adds round + 1 instead of round so that round 0 counts too. A skipped task leaves 0 and one run
// twice leaves double the value, and both fail the check for exactly round + 1.
void tally_task(void* context, int32_t k) {
    auto* t = static_cast<tally_round*>(context);
    (*t->runs)[static_cast<size_t>(k)].fetch_add(t->round + 1, std::memory_order_relaxed);
}

} // namespace

// A crew kept over many rounds runs every task of each round exactly once, whatever the
// rounds' sizes and thread counts (more tasks than threads, fewer, none, one thread), and
// several crews run at once without meeting: each conversion has its own.
TEST(ConcurrentCrew, EveryTaskOnceInEveryRound) {
    auto one_crew = [](int32_t size, int32_t seed, bool* ok) {
        worker_crew crew;
        // A crew may hold at most one worker fewer than the size asked for, and none for size 1.
        crew_start(&crew, size);
        *ok = crew.size <= size - 1 || (size < 2 && crew.size == 0);
        const int32_t counts[] = {0, 1, 2, 3, 7, 40, 1, 64};
        for (int32_t round = 0; round < 40; ++round) {
            int32_t count = counts[(round + seed) % 8];
            // Thread counts run from 1 to 9 and the task counts follow their own cycle of eight,
            // so the pairs vary. With seed 0, round 3 has 3 tasks for 7 threads and round 5 has 40
            // tasks for 8.
            int32_t workers = 1 + (round * 5 + seed) % 9;
            // Fresh zeroed counters each round, so a count can come only from this round's tasks.
            // With a count of 0 the vector is empty and the round checks only that crew_run
            // returns.
            std::vector<std::atomic<int32_t>> runs(static_cast<size_t>(count));
            tally_round t{&runs, round};
            crew_run(&crew, count, workers, tally_task, &t);
            for (auto& r : runs) *ok = *ok && r.load() == round + 1;
        }
        crew_stop(&crew);
        *ok = *ok && crew.size == 0;
    };
    bool alone = false;
    one_crew(1, 0, &alone);
    EXPECT_TRUE(alone);
    bool oks[4] = {};
    std::vector<std::thread> callers;
    // Crews of size 2, 4, 6 and 8 run side by side, each with its own seed and its own bool to
    // report into.
    for (int32_t k = 0; k < 4; ++k) callers.emplace_back(one_crew, 2 + 2 * k, k, &oks[k]);
    for (auto& c : callers) c.join();
    for (bool ok : oks) EXPECT_TRUE(ok);
    // No crew: the tasks run all the same.
    std::vector<std::atomic<int32_t>> runs(5);
    tally_round t{&runs, 0};
    crew_run(nullptr, 5, 3, tally_task, &t);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
}
