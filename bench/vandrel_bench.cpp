// One conversion per process, for the benchmark to time and measure from outside:
//   vandrel_bench compress|decompress j4r9|mo7k <input> <output> [level]
// It runs the library's in-memory conversion (compressed-file form, operation 5, or
// decompression, operation 3, read and decoded as cmp_main does) between a plain read and a
// plain write, so the figures are the codec's and not the disk's. The buffers are the tool's
// (conversion_buffer_alloc, huge pages for what a large input or output fills). A level (1 to
// 9, default 6) goes to convert_level. Exit status: the conversion's status (0 on success).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "entry/buffers.h"
#include "entry/convert.h"

using namespace vandrel;

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s compress|decompress j4r9|mo7k <input> <output> [level]\n",
                     argv[0]);
        return 64;
    }
    bool compress = std::strcmp(argv[1], "compress") == 0;
    int32_t selector = std::strcmp(argv[2], "mo7k") == 0 ? sel_mo7k : sel_j4r9;
    uint8_t* in = conversion_buffer_alloc(buffer_size);
    uint8_t* work = conversion_buffer_alloc(work_buffer_size);
    if (in == nullptr || work == nullptr) return status_no_memory;
    std::FILE* f = std::fopen(argv[3], "rb");
    if (f == nullptr) return status_input_failed;
    // Compression reads the file into the input buffer and converts it there; decompression
    // reads it into the work buffer and decodes from it into the input buffer, as cmp_main
    // does. The buffer the file fills is advised for huge pages by its size, before the read.
    uint8_t* file_buf = compress ? in : work;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size > 0) conversion_buffer_expect(file_buf, buffer_size, static_cast<size_t>(size));
    }
    std::rewind(f);
    size_t len = std::fread(file_buf, 1, buffer_size, f);
    std::fclose(f);
    int32_t out_len = 0;
    int32_t level = argc == 6 ? std::atoi(argv[5]) : 6;
    int status = compress ? convert_level(in, len, work, selector, op_compress, level, &out_len)
                          : decompress_into(work, len, in, selector, &out_len);
    if (status != status_ok) return status;
    std::FILE* o = std::fopen(argv[4], "wb");
    if (o == nullptr ||
        std::fwrite(in, 1, static_cast<size_t>(out_len), o) != static_cast<size_t>(out_len))
        return status_output_failed;
    if (std::fclose(o) != 0) return status_output_failed;
    // The buffers go back with the process, as on every other return above: unmapping them
    // first would cost a flush of the translation caches of every processor the process ran
    // on, a fifth of a small file's whole run.
    return 0;
}
