// Runs a fuzz target once over given files and the files of given directories, without
// libFuzzer: the kept crash inputs and the seeds become ordinary regression tests.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

static void replay(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(f), {});
    // A copy of exactly the input's size, so reads past its end are caught under ASan.
    std::vector<uint8_t> exact(bytes);
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
}

int main(int argc, char** argv) {
    long count = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path p = argv[i];
        if (fs::is_directory(p)) {
            for (auto& e : fs::recursive_directory_iterator(p)) {
                if (!e.is_regular_file()) continue;
                replay(e.path());
                ++count;
            }
        } else if (fs::exists(p)) {
            replay(p);
            ++count;
        }
    }
    std::printf("replayed %ld inputs\n", count);
    return 0;
}
