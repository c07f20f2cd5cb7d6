// The output step under failure: wherever the result cannot be written whole (a read-only
// directory or file system, a full file system, a file size limit), the call returns 2, an
// existing target keeps its bytes, an in-place conversion leaves its input intact, and no
// temporary file is left. Also the permissions and owner of the file that appears.
//
// Each failure is set up in a child process (its own mount namespace, user or limits), so
// nothing outlives the check.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "entry/convert.h"
#include "entry/file_io.h"

using namespace vandrel;
using bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(f), {});
}

bool write_file(const std::string& path, const bytes& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(f);
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A compressed file that expands to 1 MiB: far more than the small file systems below hold.
bytes expanding_file() {
    bytes in(buffer_size), work(work_buffer_size);
    std::memset(in.data(), 'x', 1 << 20);
    int32_t n = 0;
    EXPECT_EQ(convert(in.data(), 1 << 20, work.data(), sel_j4r9, op_compress, &n), status_ok);
    in.resize(static_cast<size_t>(n));
    return in;
}

class OutputStep : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vandrel-robust-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        chmod(dir.c_str(), 0755); // reachable by the unprivileged user too
    }
    void TearDown() override {
        chmod(dir.c_str(), 0755);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
};

// One way of making the output fail. prepare runs before the fixture files are created (and
// may mount over the directory); arm runs after. Either returns child_skip when the machine
// does not allow it.
struct failure_kind {
    const char* name;
    int (*prepare)(const std::string& dir);
    int (*arm)(const std::string& dir);
};

int nothing(const std::string&) { return robust::child_pass; }

int private_mounts() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) {
        std::fprintf(stderr, "skipped: no private mount namespace (%s)\n", std::strerror(errno));
        return robust::child_skip;
    }
    return robust::child_pass;
}

int mount_tmpfs(const std::string& dir, const char* options) {
    if (int code = private_mounts(); code != robust::child_pass) return code;
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options) != 0) {
        std::fprintf(stderr, "skipped: cannot mount a tmpfs (%s)\n", std::strerror(errno));
        return robust::child_skip;
    }
    chmod(dir.c_str(), 0755);
    return robust::child_pass;
}

const failure_kind failure_kinds[] = {
    {"read-only file system", [](const std::string& d) { return mount_tmpfs(d, "size=4m"); },
     [](const std::string& d) {
         if (mount(nullptr, d.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
             std::fprintf(stderr, "skipped: cannot remount read-only (%s)\n", strerror(errno));
             return robust::child_skip;
         }
         return robust::child_pass;
     }},
    {"read-only directory", nothing,
     [](const std::string& d) {
         // The files stay writable: only the directory refuses new entries.
         for (auto& e : fs::directory_iterator(d)) chmod(e.path().c_str(), 0666);
         chmod(d.c_str(), 0555);
         if (!robust::become_unprivileged()) {
             std::fprintf(stderr, "skipped: cannot become an unprivileged user\n");
             return robust::child_skip;
         }
         return robust::child_pass;
     }},
    {"full file system", [](const std::string& d) { return mount_tmpfs(d, "size=64k"); }, nothing},
    {"file size limit", nothing,
     [](const std::string&) {
         std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
         rlimit lim = {16384, 16384};
         return setrlimit(RLIMIT_FSIZE, &lim) == 0 ? robust::child_pass : robust::child_skip;
     }},
};

TEST_F(OutputStep, FailedOutputKeepsEverythingIntact) {
    const bytes original = {'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'};
    const bytes packed = expanding_file();
    const bytes big(1 << 20, 'z');
    for (const failure_kind& kind : failure_kinds) {
        SCOPED_TRACE(kind.name);
        int code = robust::run_in_child([&] {
            if (int c = kind.prepare(dir); c != robust::child_pass) return c;
            std::string keep = dir + "/keep", in_place = dir + "/packed";
            if (!write_file(keep, original) || !write_file(in_place, packed)) {
                std::fprintf(stderr, "cannot create the fixture files\n");
                return robust::child_fail;
            }
            if (int c = kind.arm(dir); c != robust::child_pass) return c;
            const std::set<std::string> before = {"keep", "packed"};
            struct {
                const char* what;
                int status;
            } results[] = {
                {"new file", write_file_replacing((dir + "/new").c_str(), big.data(), big.size())},
                {"replacing", write_file_replacing(keep.c_str(), big.data(), big.size())},
                {"in place",
                 convert_file(in_place.c_str(), in_place.c_str(), sel_j4r9, op_decompress)},
            };
            int verdict = robust::child_pass;
            for (auto& r : results) {
                if (r.status != status_output_failed) {
                    std::fprintf(stderr, "%s: %s gave status %d\n", kind.name, r.what, r.status);
                    verdict = robust::child_fail;
                }
            }
            if (read_file(keep) != original || read_file(in_place) != packed) {
                std::fprintf(stderr, "%s: an existing file was changed\n", kind.name);
                verdict = robust::child_fail;
            }
            if (names_in(dir) != before) {
                std::fprintf(stderr, "%s: files were left behind:", kind.name);
                for (auto& n : names_in(dir)) std::fprintf(stderr, " %s", n.c_str());
                std::fprintf(stderr, "\n");
                verdict = robust::child_fail;
            }
            return verdict;
        });
        if (code == robust::child_skip) {
            std::printf("[  SKIPPED ] %s: not possible on this machine\n", kind.name);
            continue;
        }
        EXPECT_EQ(code, robust::child_pass);
    }
}

TEST_F(OutputStep, NewFileTakesModeFromUmask) {
    const uint8_t data[] = {1, 2, 3};
    struct {
        mode_t umask_value, mode;
    } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}, {0277, 0400}};
    for (auto& c : cases) {
        std::string path = dir + "/f" + std::to_string(c.umask_value);
        mode_t saved = umask(c.umask_value);
        int status = write_file_replacing(path.c_str(), data, sizeof data);
        umask(saved);
        ASSERT_EQ(status, status_ok);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask " << std::oct << c.umask_value;
    }
}

TEST_F(OutputStep, ReplacedFileKeepsModeAndOwner) {
    bool root = geteuid() == 0;
    struct {
        mode_t before, after;
    } cases[] = {
        {0640, 0640}, // not widened to what umask 0 would give a new file
        {0600, 0600},
        {04755, 0755}, // new content does not inherit set-user-ID
        {02750, 0750},
    };
    for (auto& c : cases) {
        std::string path = dir + "/f" + std::to_string(c.before);
        ASSERT_TRUE(write_file(path, {'o', 'l', 'd'}));
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(chmod(path.c_str(), c.before), 0);
        mode_t saved = umask(0);
        const uint8_t data[] = {'n', 'e', 'w', '!'};
        EXPECT_EQ(write_file_replacing(path.c_str(), data, sizeof data), status_ok);
        umask(saved);
        EXPECT_EQ(read_file(path), bytes(data, data + sizeof data));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
        if (root) {
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
        }
    }
    EXPECT_EQ(names_in(dir).size(), std::size(cases)); // no temporary file left
}

// A file the caller may not write is not replaced, even in a directory where it could be.
TEST_F(OutputStep, WriteProtectedTargetIsRefused) {
    std::string sub = dir + "/open";
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    ASSERT_EQ(chmod(sub.c_str(), 0777), 0);
    std::string path = sub + "/protected";
    const bytes original = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(write_file(path, original));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_CHILD(robust::run_in_child([&] {
        if (!robust::become_unprivileged()) {
            std::fprintf(stderr, "skipped: cannot become an unprivileged user\n");
            return robust::child_skip;
        }
        const uint8_t data[] = {'x'};
        int status = write_file_replacing(path.c_str(), data, sizeof data);
        int in_place = convert_file(path.c_str(), path.c_str(), sel_store, op_decompress);
        if (status != status_output_failed || in_place != status_output_failed) {
            std::fprintf(stderr, "statuses %d and %d\n", status, in_place);
            return robust::child_fail;
        }
        return robust::child_pass;
    }));
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(names_in(sub), std::set<std::string>{"protected"});
}

// Output names up to the file system's longest: the temporary name does not grow with them.
TEST_F(OutputStep, LongestNamesWork) {
    const uint8_t data[] = {'l', 'o', 'n', 'g'};
    for (size_t len : {200, 246, 247, 250, 255}) {
        std::string path = dir + "/" + std::string(len, 'n');
        EXPECT_EQ(write_file_replacing(path.c_str(), data, sizeof data), status_ok) << len;
        EXPECT_EQ(write_file_replacing(path.c_str(), data, 2), status_ok) << len << ", again";
        EXPECT_EQ(read_file(path), bytes(data, data + 2)) << len;
    }
    EXPECT_EQ(names_in(dir).size(), 5u);
}

// A symbolic link as output keeps pointing where it did, whether its file exists or not.
TEST_F(OutputStep, LinksKeepPointingWhereTheyDid) {
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    struct {
        const char* link;
        std::string target; // as stored in the link
        std::string file;   // the file that must receive the data
    } cases[] = {
        {"dangling", "missing", dir + "/missing"},
        {"dangling-in-sub", "sub/missing", dir + "/sub/missing"},
        {"dangling-absolute", dir + "/sub/abs", dir + "/sub/abs"},
        {"to-existing", "sub/present", dir + "/sub/present"},
        {"chain", "dangling-in-sub", dir + "/sub/missing"},
    };
    ASSERT_TRUE(write_file(dir + "/sub/present", {'o', 'l', 'd'}));
    const uint8_t data[] = {'n', 'e', 'w'};
    for (auto& c : cases) {
        std::string link = dir + "/" + c.link;
        ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
        EXPECT_EQ(write_file_replacing(link.c_str(), data, sizeof data), status_ok) << c.link;
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link << " was replaced";
        EXPECT_EQ(read_file(c.file), bytes(data, data + 3)) << c.link;
    }
    std::string loop = dir + "/loop";
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    EXPECT_EQ(write_file_replacing(loop.c_str(), data, sizeof data), status_output_failed);
}

// A conversion killed at any moment leaves the complete output or nothing: no temporary
// file, where the file system keeps unfinished files unnamed.
TEST_F(OutputStep, KilledConversionLeavesNoTemporaryFile) {
    int probe = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) GTEST_SKIP() << "no unnamed temporary files here: " << std::strerror(errno);
    close(probe);
    std::string input = dir + "/input";
    std::string lines;
    for (int64_t i = 1; lines.size() < 4194280; ++i)
        lines += std::to_string(i * 7919 % 100003) + "\n";
    bytes data(lines.begin(), lines.begin() + 4194280);
    ASSERT_TRUE(write_file(input, data));
    bytes expected(buffer_size), work(work_buffer_size);
    std::memcpy(expected.data(), data.data(), data.size());
    int32_t n = 0;
    ASSERT_EQ(convert(expected.data(), data.size(), work.data(), sel_j4r9, op_compress, &n),
              status_ok);
    expected.resize(static_cast<size_t>(n));
    // Kills spread from the start of a conversion to past its end.
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(convert_file(input.c_str(), (dir + "/whole").c_str(), sel_j4r9, op_compress), 0);
    auto whole = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(read_file(dir + "/whole") == expected);
    fs::remove(dir + "/whole");
    int complete = 0;
    for (int round = 0; round < 40; ++round) {
        std::string out = dir + "/out" + std::to_string(round);
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(convert_file(input.c_str(), out.c_str(), sel_j4r9, op_compress));
        std::this_thread::sleep_for(whole * round / 32);
        kill(pid, SIGKILL);
        int wstatus = 0;
        while (waitpid(pid, &wstatus, 0) < 0) {
        }
        std::set<std::string> names = names_in(dir);
        names.erase("input");
        if (names.count(out.substr(dir.size() + 1))) {
            ++complete;
            EXPECT_TRUE(read_file(out) == expected) << "round " << round << ": a cut output";
            names.erase(out.substr(dir.size() + 1));
        }
        for (int r = 0; r < round; ++r) names.erase("out" + std::to_string(r));
        EXPECT_TRUE(names.empty()) << "round " << round << ": " << *names.begin();
    }
    std::fprintf(stderr, "%d of 40 conversions finished before the kill\n", complete);
}

} // namespace
