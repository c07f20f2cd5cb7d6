// In-memory conversion: the operations of cmp_main over its two buffers.
//
// Every rearrangement happens in place in the input buffer, so the result is always one
// contiguous area from its start:
//   compress (5)      data moves 20 bytes up behind the header, a kept-prefix length of 20
//                     is appended, then as 4
//   drop lead-in (1)  the first 512 bytes are dropped, then as 4
//   kept prefix (4)   the last 4 bytes give k; bytes k .. L-5 are compressed and the stream
//                     replaces them behind the kept prefix
//   decompress (3)    the file is copied into the work buffer and its stream (behind a header,
//                     or the whole file) decoded back into the input buffer; callers that
//                     read the file into a buffer of their own decode from it with
//                     decompress_into and skip the copy
#include "entry/convert.h"

#include <cstdlib>
#include <cstring>

#include "bits/bit_stream.h"
#include "entry/buffers.h"
#include "entry/byte_order.h"
#include "entry/threads.h"
#include "j4r9/j4r9.h"
#include "match/match_finder.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_compress_optimal.h"

namespace vandrel {

const uint8_t container_signature[15] = {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 'T',
                                         'A',  'L',  'O',  'Q',  'C',  'M',  'P'};

int32_t compression_threads(int32_t requested, int64_t n) {
    int64_t t = requested == threads_all_cores ? processor_count() : requested;
    if (t > max_threads) t = max_threads;
    if (t > n / thread_min_input) t = n / thread_min_input;
    return t < 1 ? 1 : static_cast<int32_t>(t);
}

int32_t requested_threads_from_environment() {
    const char* v = std::getenv("VANDREL_THREADS");
    if (v == nullptr || *v < '0' || *v > '9') return threads_all_cores;
    char* stop = nullptr;
    long n = std::strtol(v, &stop, 10);
    if (*stop != '\0' || n < 0) return threads_all_cores;
    return n > max_threads ? max_threads : static_cast<int32_t>(n);
}

// The encoder of levels 7 to 9 for the selected codec into out (room for work_buffer_size
// bytes): status and the stream's length.
static int encode_optimal(const uint8_t* data, int32_t n, uint8_t* out, int32_t selector,
                          int32_t level, int32_t* stream_len) {
    bit_state state;
    bits_start_write(&state, out);
    int status = status_ok;
    if (selector == sel_j4r9) {
        if (j4r9_encode_optimal(&state, data, n, j4r9_output_limit, level, &status) != n &&
            status == status_ok)
            status = status_too_large;
    } else {
        mo7k_encode_optimal(&state, data, n, level, buffer_size, &status);
    }
    *stream_len = status == status_ok ? state.pos : 0;
    return status;
}

// Runs the selected encoder over data[0, n) into the work buffer; *stream_len is the stream's
// length in bytes. Selectors other than 1 and 2 run no encoder and give an empty stream.
// Levels 1 to 6 run the codec's own encoder. Levels 7 to 9 run it and the shortest-path encoder
// and keep the smaller stream (the codec's own on a tie): never larger than level 6's. Without
// the memory either needs the result is status 5, never a stream of another level.
// The codec's own encoder runs on the threads requested (see compression_threads).
static int encode_into_work(const uint8_t* data, int32_t n, uint8_t* work, int32_t selector,
                            int32_t level, int32_t threads, int32_t* stream_len) {
    if (level >= 7 && (selector == sel_j4r9 || selector == sel_mo7k)) {
        int32_t plain_len = 0;
        int plain = encode_into_work(data, n, work, selector, 6, threads, &plain_len);
        if (plain == status_no_memory) return plain;
        uint8_t* other = static_cast<uint8_t*>(std::malloc(work_buffer_size));
        if (other == nullptr) return status_no_memory;
        int32_t optimal_len = 0;
        int optimal = encode_optimal(data, n, other, selector, level, &optimal_len);
        if (optimal == status_no_memory) { // the level's result needs that memory
            std::free(other);
            return optimal;
        }
        if (optimal == status_ok && (plain != status_ok || optimal_len < plain_len)) {
            std::memcpy(work, other, static_cast<size_t>(optimal_len));
            plain = status_ok;
            plain_len = optimal_len;
        }
        std::free(other);
        if (plain != status_ok && optimal != status_ok) plain = optimal;
        *stream_len = plain == status_ok ? plain_len : 0;
        return plain;
    }
    threads = compression_threads(threads, n);
    bit_state state;
    bit_state* bs = &state;
    bits_start_write(bs, work);
    int status = status_ok;
    if (selector == sel_j4r9) {
        // Stopping at the output limit leaves a cut stream, which does not fit.
        if (j4r9_encode(bs, data, n, 0, j4r9_output_limit, match_window, threads) != n)
            status = status_too_large;
    } else if (selector == sel_mo7k) {
        mo7k_encode(bs, match_length_weight, data, n, 0, j4r9_output_limit, match_window,
                    buffer_size, &status, threads);
    }
    *stream_len = status == status_ok ? bs->pos : 0;
    return status;
}

static int compress_behind_prefix(uint8_t* in, int32_t len, uint8_t* work, int32_t selector,
                                  int32_t level, int32_t threads, int32_t* out_len) {
    if (len < 4) return status_malformed;
    int32_t k = static_cast<int32_t>(load_le32(in + len - 4));
    if (k < 0 || k > len - 4) return status_malformed;
    if (selector == sel_store) {
        *out_len = len; // the prepared data unchanged, length word included
        return status_ok;
    }
    int32_t m = 0;
    int status = encode_into_work(in + k, len - k - 4, work, selector, level, threads, &m);
    if (status != status_ok) return status;
    if (m > buffer_size - k) return status_too_large;
    std::memcpy(in + k, work, static_cast<size_t>(m));
    *out_len = k + m;
    return status_ok;
}

static int compress_with_header(uint8_t* in, int32_t len, uint8_t* work, int32_t selector,
                                int32_t level, int32_t threads, int32_t* out_len) {
    if (selector != sel_j4r9 && selector != sel_mo7k) return status_bad_args;
    if (len > buffer_size - header_size - 4) return status_too_large;
    std::memmove(in + header_size, in, static_cast<size_t>(len));
    in[0] = selector == sel_j4r9 ? type_j4r9 : type_mo7k;
    std::memcpy(in + 1, container_signature, sizeof container_signature);
    store_le32(in + 16, static_cast<uint32_t>(len));
    store_le32(in + header_size + len, header_size);
    return compress_behind_prefix(in, len + header_size + 4, work, selector, level, threads,
                                  out_len);
}

int decompress_into(const uint8_t* file, size_t file_len, uint8_t* out, int32_t selector,
                    int32_t* out_len) {
    *out_len = 0;
    if (file_len > static_cast<size_t>(buffer_size)) return status_too_large;
    int32_t len = static_cast<int32_t>(file_len);
    // A file carries the signature when bytes 1 to 15 match it as far as the file has them.
    int32_t supplied = len - 1 < 15 ? len - 1 : 15;
    bool signed_file = supplied > 0 && std::memcmp(file + 1, container_signature, supplied) == 0;
    const uint8_t* stream = file;
    int32_t stream_len = len;
    if (signed_file) {
        if (len < header_size) return status_malformed;
        if (file[0] == type_mo7k)
            selector = sel_mo7k;
        else if (file[0] == type_j4r9)
            selector = sel_j4r9;
        else if (selector != sel_j4r9 && selector != sel_mo7k)
            return status_malformed; // unknown type byte and no codec to fall back on
        stream = file + header_size;
        stream_len = len - header_size;
    } else if (selector != sel_j4r9 && selector != sel_mo7k) {
        if (out != file && file_len > 0)
            std::memcpy(out, file, file_len); // no codec: the input unchanged
        *out_len = len;
        return status_ok;
    }
    // A large output fills fresh memory: huge pages where the buffer allows.
    if (signed_file) conversion_buffer_expect(out, buffer_size, load_le32(file + 16));
    // The decoders read nothing outside stream[0, stream_len): the file's own bytes serve.
    bit_state state;
    bit_state* bs = &state;
    bits_start_read(bs, stream, stream_len);
    int status = status_ok;
    int32_t count = selector == sel_j4r9 ? j4r9_decode(bs, out, buffer_size, &status)
                                         : mo7k_decode(bs, out, buffer_size, &status);
    if (status != status_ok) return status;
    *out_len = count;
    return status_ok;
}

// In place: the decoders write into the buffer that holds the stream, so the file goes to the
// work buffer first and is decoded from there.
static int decompress(uint8_t* in, int32_t len, uint8_t* work, int32_t selector, int32_t* out_len) {
    conversion_buffer_expect(work, work_buffer_size, static_cast<size_t>(len));
    std::memcpy(work, in, static_cast<size_t>(len));
    return decompress_into(work, static_cast<size_t>(len), in, selector, out_len);
}

int convert(uint8_t* in, size_t len, uint8_t* work, int32_t selector, int32_t operation,
            int32_t* out_len) {
    return convert_level_threads(in, len, work, selector, operation, 6,
                                 requested_threads_from_environment(), out_len);
}

int convert_threads(uint8_t* in, size_t len, uint8_t* work, int32_t selector, int32_t operation,
                    int32_t threads, int32_t* out_len) {
    return convert_level_threads(in, len, work, selector, operation, 6, threads, out_len);
}

int convert_level(uint8_t* in, size_t len, uint8_t* work, int32_t selector, int32_t operation,
                  int32_t level, int32_t* out_len) {
    return convert_level_threads(in, len, work, selector, operation, level,
                                 requested_threads_from_environment(), out_len);
}

int convert_level_threads(uint8_t* in, size_t len, uint8_t* work, int32_t selector,
                          int32_t operation, int32_t level, int32_t threads, int32_t* out_len) {
    *out_len = 0;
    if (level < 1 || level > 9) return status_bad_args;
    if (len > static_cast<size_t>(buffer_size)) return status_too_large;
    int32_t n = static_cast<int32_t>(len);
    int32_t result_len = 0;
    int status;
    switch (operation) {
    case op_decompress:
        status = decompress(in, n, work, selector, &result_len);
        break;
    case op_compress:
        status = compress_with_header(in, n, work, selector, level, threads, &result_len);
        break;
    case op_kept_prefix:
        status = compress_behind_prefix(in, n, work, selector, level, threads, &result_len);
        break;
    case op_drop_lead_in:
        if (n < 512 + 4) return status_malformed;
        std::memmove(in, in + 512, static_cast<size_t>(n - 512));
        status = compress_behind_prefix(in, n - 512, work, selector, level, threads, &result_len);
        break;
    default:
        status = convert_image(in, n, work, selector, &result_len, threads);
        break;
    }
    if (status == status_ok) *out_len = result_len;
    return status;
}

} // namespace vandrel
