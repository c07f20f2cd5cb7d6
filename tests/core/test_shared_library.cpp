// cmp_main as callers see it: loaded by name from the shared library, statuses in the low byte.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vandrel1.h"

namespace fs = std::filesystem;

TEST(SharedLibrary, CompressAndDecompressThroughCmpMain) {
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so cmp_main is reached
    // through dlsym alone.
    void* lib = dlopen(VANDREL1_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // Taking the type from the header's declaration keeps the pointer in step with its signature.
    auto cmp = reinterpret_cast<decltype(&cmp_main)>(dlsym(lib, "cmp_main"));
    ASSERT_NE(cmp, nullptr);

    // The process id keeps runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("vandrel-so-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string in = (dir / "in").string(), packed = (dir / "packed").string(),
                out = (dir / "out").string();
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // cmp reads them.
    std::ofstream(in, std::ios::binary) << "abc";
    EXPECT_EQ(cmp(in.c_str(), packed.c_str(), 1, 5) & 0xFF, 0);
    EXPECT_EQ(fs::file_size(packed), 24u);
    EXPECT_EQ(cmp(packed.c_str(), out.c_str(), 1, 3) & 0xFF, 0);
    std::ifstream f(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "abc");
    // A missing input gives 1, an output in a missing directory 2.
    EXPECT_EQ(cmp((dir / "missing").string().c_str(), out.c_str(), 1, 5) & 0xFF, 1);
    EXPECT_EQ(cmp(in.c_str(), (dir / "no" / "such").string().c_str(), 1, 5) & 0xFF, 2);
    fs::remove_all(dir);
    dlclose(lib);
}
