// Runs a check in a forked child so that what it changes for itself (user, mounts, resource
// limits, umask) dies with it. The child reports through its exit code and is killed by an
// alarm if it ever hangs.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace robust {

inline constexpr int child_pass = 0;
inline constexpr int child_fail = 1;
inline constexpr int child_skip = 77;

// Runs body in a child; body returns one of the codes above and explains a failure or a skip
// on stderr. Returns the code, or child_fail when the child died another way.
inline int run_in_child(const std::function<int()>& body, unsigned timeout_seconds = 60) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return child_fail;
    if (pid == 0) {
        alarm(timeout_seconds);
        int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    std::fprintf(stderr, "child ended by signal %d\n",
                 WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
    return child_fail;
}

// Turns a child's code into a test outcome.
#define EXPECT_CHILD(code)                                                                         \
    do {                                                                                           \
        int child_code_ = (code);                                                                  \
        if (child_code_ == robust::child_skip) GTEST_SKIP() << "see the child's message above";    \
        EXPECT_EQ(child_code_, robust::child_pass);                                                \
    } while (0)

// In a child: becomes the unprivileged user nobody when running as root, so that permission
// bits apply. Returns false when that is not possible.
inline bool become_unprivileged() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
           geteuid() == 65534;
}

} // namespace robust
