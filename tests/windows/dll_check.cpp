// Runs one fixed set of conversions through the shared library and records what they give,
// so that the Windows DLL (under Wine) can be compared byte for byte with the native build.
//
// Usage: dll_check [LIBRARY]   (run in an empty directory)
// The library is loaded by name (vandrel1.dll on Windows, LIBRARY or ./libvandrel1.so
// elsewhere), cmp_main is resolved by name and called through a pointer of its declared
// type, which is stdcall on Windows. The program writes its inputs to in/, every output to
// out/<case> and one line "<case> <status>" per case to statuses.txt. Two runs agree when
// both trees are identical. Exit status 0 when every case ran, 1 otherwise.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vandrel1.h"

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#define make_dir(path) _mkdir(path)
#else
#include <dlfcn.h>
#include <sys/stat.h>
#define make_dir(path) mkdir(path, 0755)
#endif

namespace {

using cmp_main_fn = decltype(&cmp_main);

cmp_main_fn load(const char* library) {
#if defined(_WIN32)
    (void)library;
    HMODULE module = LoadLibraryA("vandrel1.dll");
    if (module == nullptr) return nullptr;
    return reinterpret_cast<cmp_main_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "cmp_main")));
#else
    void* module = dlopen(library ? library : "./libvandrel1.so", RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<cmp_main_fn>(dlsym(module, "cmp_main"));
#endif
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

void append(std::vector<uint8_t>& data, const std::string& text) {
    data.insert(data.end(), text.begin(), text.end());
}

void append_le32(std::vector<uint8_t>& data, uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Inputs: small edge cases, text with long repeats, and bytes that barely repeat.
std::vector<std::pair<std::string, std::vector<uint8_t>>> make_inputs() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
    inputs.push_back({"empty", {}});
    inputs.push_back({"abc", {'a', 'b', 'c'}});
    std::vector<uint8_t> text;
    for (int i = 0; i < 400; ++i)
        append(text, "line " + std::to_string(i % 37) + ": the quick brown fox jumps over " +
                         std::to_string(i * 7919 % 1000) + " lazy dogs\n");
    inputs.push_back({"text", text});
    std::vector<uint8_t> noise;
    uint32_t x = 12345;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<uint8_t>((i / 500) % 2 ? x >> 24 : (x >> 29) + 'a'));
    }
    inputs.push_back({"noise", noise});
    // Kept-prefix inputs: prefix, data, then the prefix length.
    std::vector<uint8_t> kept(text.begin(), text.begin() + 37);
    kept.insert(kept.end(), noise.begin(), noise.begin() + 3000);
    append_le32(kept, 37);
    inputs.push_back({"kept37", kept});
    std::vector<uint8_t> kept0(text.begin(), text.begin() + 2000);
    append_le32(kept0, 0);
    inputs.push_back({"kept0", kept0});
    std::vector<uint8_t> lead_in(512, 0xEE);
    lead_in.insert(lead_in.end(), kept.begin(), kept.end());
    inputs.push_back({"leadin", lead_in});
    // Large enough for the encoders to split their work over several threads.
    std::vector<uint8_t> big;
    for (int i = 0; big.size() < 1300000; ++i) {
        x = x * 1103515245u + 12345u;
        if (i % 3 == 0)
            big.insert(big.end(), text.begin() + (x >> 8) % 20000,
                       text.begin() + (x >> 8) % 20000 + 300);
        else
            for (int k = 0; k < 40; ++k)
                big.push_back(static_cast<uint8_t>((x >> (k % 24)) % 7 + 'A'));
    }
    inputs.push_back({"big", big});
    return inputs;
}

struct conversion {
    const char* name;
    const char* input; // path, relative to the working directory
    const char* output;
    int32_t selector, operation;
};

// In order: later cases read what earlier ones wrote.
const conversion conversions[] = {
    {"c5_empty_j4r9", "in/empty", "out/c5_empty_j4r9", 1, 5},
    {"c5_empty_mo7k", "in/empty", "out/c5_empty_mo7k", 2, 5},
    {"c5_abc_j4r9", "in/abc", "out/c5_abc_j4r9", 1, 5},
    {"c5_abc_mo7k", "in/abc", "out/c5_abc_mo7k", 2, 5},
    {"c5_text_j4r9", "in/text", "out/c5_text_j4r9", 1, 5},
    {"c5_text_mo7k", "in/text", "out/c5_text_mo7k", 2, 5},
    {"c5_noise_j4r9", "in/noise", "out/c5_noise_j4r9", 1, 5},
    {"c5_noise_mo7k", "in/noise", "out/c5_noise_mo7k", 2, 5},
    {"c3_text_j4r9", "out/c5_text_j4r9", "out/c3_text_j4r9", 1, 3},
    {"c3_text_mo7k_as_j4r9", "out/c5_text_mo7k", "out/c3_text_mo7k_as_j4r9", 1, 3},
    {"c3_noise_j4r9_as_mo7k", "out/c5_noise_j4r9", "out/c3_noise_j4r9_as_mo7k", 2, 3},
    {"c3_noise_mo7k", "out/c5_noise_mo7k", "out/c3_noise_mo7k", 2, 3},
    {"c3_abc_j4r9", "out/c5_abc_j4r9", "out/c3_abc_j4r9", 1, 3},
    {"c3_plain_store", "in/text", "out/c3_plain_store", -1, 3},
    {"c4_kept37_j4r9", "in/kept37", "out/c4_kept37_j4r9", 1, 4},
    {"c4_kept37_mo7k", "in/kept37", "out/c4_kept37_mo7k", 2, 4},
    {"c4_kept37_store", "in/kept37", "out/c4_kept37_store", -1, 4},
    {"c4_kept0_j4r9", "in/kept0", "out/c4_kept0_j4r9", 1, 4},
    {"c4_kept0_mo7k", "in/kept0", "out/c4_kept0_mo7k", 2, 4},
    {"c3_bare_j4r9", "out/c4_kept0_j4r9", "out/c3_bare_j4r9", 1, 3},
    {"c3_bare_mo7k", "out/c4_kept0_mo7k", "out/c3_bare_mo7k", 2, 3},
    {"c1_leadin_j4r9", "in/leadin", "out/c1_leadin_j4r9", 1, 1},
    {"s1_missing_input", "in/missing", "out/s1_missing_input", 1, 5},
    {"s1_null_input", nullptr, "out/s1_null_input", 1, 5},
    {"s2_missing_dir", "in/text", "nodir/s2_missing_dir", 1, 5},
    {"s2_null_output", "in/text", nullptr, 2, 5},
    {"c5_big_j4r9", "in/big", "out/c5_big_j4r9", 1, 5},
    {"c5_big_mo7k", "in/big", "out/c5_big_mo7k", 2, 5},
    {"c3_big_mo7k", "out/c5_big_mo7k", "out/c3_big_mo7k", 2, 3},
};

// Then, with the single-threaded path asked for, the same compressions again: the outputs
// must equal the ones above.
const conversion single_threaded[] = {
    {"c5_big_j4r9_t1", "in/big", "out/c5_big_j4r9_t1", 1, 5},
    {"c5_big_mo7k_t1", "in/big", "out/c5_big_mo7k_t1", 2, 5},
};

} // namespace

int main(int argc, char** argv) {
    cmp_main_fn convert = load(argc > 1 ? argv[1] : nullptr);
    if (convert == nullptr) {
        std::fprintf(stderr, "dll_check: cannot load the library or resolve cmp_main\n");
        return 1;
    }
    make_dir("in");
    make_dir("out");
    for (const auto& [name, data] : make_inputs())
        if (!write_file("in/" + name, data)) {
            std::fprintf(stderr, "dll_check: cannot write in/%s\n", name.c_str());
            return 1;
        }
    FILE* statuses = std::fopen("statuses.txt", "wb");
    if (statuses == nullptr) return 1;
    for (const conversion& c : conversions) {
        int32_t result = convert(c.input, c.output, c.selector, c.operation);
        std::fprintf(statuses, "%s %d\n", c.name, result & 0xff);
    }
#if defined(_WIN32)
    _putenv("VANDREL_THREADS=1");
#else
    setenv("VANDREL_THREADS", "1", 1);
#endif
    for (const conversion& c : single_threaded) {
        int32_t result = convert(c.input, c.output, c.selector, c.operation);
        std::fprintf(statuses, "%s %d\n", c.name, result & 0xff);
    }
    return std::fclose(statuses) == 0 ? 0 : 1;
}
