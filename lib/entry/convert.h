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

// Converts in place. in holds len input bytes and has room for buffer_size bytes; work has
// room for work_buffer_size bytes. On status 0 the result is in[0, *out_len). On any other
// status *out_len is 0.
int convert(uint8_t* in, size_t len, uint8_t* work, int32_t selector, int32_t operation,
            int32_t* out_len);

// convert with a compression level, 1 to 9 (status 6 otherwise). Levels 1 to 6 are convert
// exactly. At 7, 8 and 9 the compressing operations 1, 4 and 5 also run the shortest-path
// encoder of the codec over a window reaching back to the input's first byte, with more
// effort at each level, and keep whichever stream is smaller: never larger than convert's,
// in the same stream format. Decompression and the image conversion are as convert.
int convert_level(uint8_t* in, size_t len, uint8_t* work, int32_t selector, int32_t operation,
                  int32_t level, int32_t* out_len);

// The executable image conversion (every operation code other than 1, 3, 4 and 5).
int convert_image(uint8_t* in, int32_t len, uint8_t* work, int32_t selector, int32_t* out_len);

} // namespace vandrel
