// The in-memory conversion that cmp_main runs between reading and writing its files.
// The command-line tool and the tests call it directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel {

inline constexpr int32_t buffer_size = 0x400000; // input buffer and work buffer, 4 MiB each
// The work buffer carries a few bytes beyond 4 MiB: the j4r9 encoder may pass its output
// limit by one token and a closing byte before it stops (such a stream is refused anyway).
inline constexpr int32_t work_slack = 64;
inline constexpr int32_t work_buffer_size = buffer_size + work_slack;

enum status_code : int {
    status_ok = 0,
    status_input_failed = 1,  // the input could not be opened
    status_output_failed = 2, // the output could not be opened or written
    status_too_large = 3,     // input or result does not fit its buffer
    status_malformed = 4,     // input not in the form the operation needs
    status_no_memory = 5,     // a working buffer could not be obtained
    status_bad_args = 6,      // selector / operation combination not allowed
};

enum operation_code : int32_t {
    op_drop_lead_in = 1,
    op_decompress = 3,
    op_kept_prefix = 4,
    op_compress = 5,
};

enum selector_code : int32_t {
    sel_store = -1,
    sel_j4r9 = 1,
    sel_mo7k = 2,
};

// Compressed-file header: type byte, 15 signature bytes, uncompressed size (LE 32-bit).
inline constexpr int32_t header_size = 20;
inline constexpr uint8_t type_j4r9 = 0x81;
inline constexpr uint8_t type_mo7k = 0x82;
extern const uint8_t container_signature[15];

// Threads of one compression. The encoders split their token pass over several threads
// with the very same output; each thread gets at least thread_min_input bytes, and there
// are at most max_threads of them.
inline constexpr int32_t max_threads = 8;
inline constexpr int32_t thread_min_input = 256 * 1024;
// A requested count for convert_threads: threads_all_cores, or 1 and more.
inline constexpr int32_t threads_all_cores = 0;

// The threads to use for compressing n bytes when `requested` are asked for: requested, or
// the processors the process may use for threads_all_cores, bounded by max_threads and by
// one per thread_min_input bytes (at least 1).
int32_t compression_threads(int32_t requested, int64_t n);
// The count convert asks for: the environment variable VANDREL_THREADS when it holds a
// number from 0 up (0: all cores), read anew at every call; otherwise all cores.
int32_t requested_threads_from_environment();

// Converts in place. in holds len input bytes and has room for buffer_size bytes; work has
// room for work_buffer_size bytes. On status 0 the result is in[0, *out_len). On any other
// status *out_len is 0. Compression uses the threads VANDREL_THREADS asks for (all cores
// without it), as compression_threads bounds them; the output does not depend on them.
int convert(uint8_t* in, size_t len, uint8_t* work, int32_t selector, int32_t operation,
            int32_t* out_len);
// The same with the threads requested by the caller (threads_all_cores, or 1 and more; 1 is
// the single-threaded path), whatever VANDREL_THREADS says.
int convert_threads(uint8_t* in, size_t len, uint8_t* work, int32_t selector, int32_t operation,
                    int32_t threads, int32_t* out_len);

// convert with a compression level, 1 to 9 (status 6 otherwise). Levels 1 to 6 are convert
// exactly. At 7, 8 and 9 the compressing operations 1, 4 and 5 also run the shortest-path
// encoder of the codec over a window reaching back to the input's first byte, with more
// effort at each level, and keep whichever stream is smaller: never larger than convert's,
// in the same stream format. Decompression and the image conversion are as convert.
int convert_level(uint8_t* in, size_t len, uint8_t* work, int32_t selector, int32_t operation,
                  int32_t level, int32_t* out_len);
// convert_level with the threads requested by the caller, as convert_threads takes them.
int convert_level_threads(uint8_t* in, size_t len, uint8_t* work, int32_t selector,
                          int32_t operation, int32_t level, int32_t threads, int32_t* out_len);

// Operation 3 from a file's bytes that lie outside the output buffer: file[0, file_len) is
// read, never written (the decoders read only inside the stream), and the result goes to
// out, which has room for buffer_size bytes. Status and result are convert's for the same
// file and selector; *out_len is 0 on any status but 0. file may equal out only for an
// input that no codec decodes (it is then left as it is).
int decompress_into(const uint8_t* file, size_t file_len, uint8_t* out, int32_t selector,
                    int32_t* out_len);

// The executable image conversion (every operation code other than 1, 3, 4 and 5); threads
// as requested for convert_threads.
int convert_image(uint8_t* in, int32_t len, uint8_t* work, int32_t selector, int32_t* out_len,
                  int32_t threads = 1);

} // namespace vandrel
