// Fuzz target: the in-memory conversion on arbitrary input with every operation and selector.
//
// Input: a selector byte, an operation byte and a layout byte (each picks from a table of
// values, the exported codes and their neighbours and extremes), then the file's bytes.
// Layout bit 0 set places the bytes at the end of a file that fills the 4 MiB buffer up to
// (layout >> 1) bytes, zeros before them, to reach the buffer's edges.
//
// The buffers are the real ones, buffer_size and work_buffer_size bytes from the allocator,
// so a write or read past either is caught. A read past the input's length but inside the
// buffer is not a memory error, so every input is converted twice, with the bytes behind the
// input and the work buffer's start filled differently each time: any difference in status
// or result means the conversion looked at bytes it was not given.
//
// What a successful result must be:
//   compress (5): decompressing it gives the input back;
//   kept prefix (4), drop lead-in (1) with a codec: the prefix unchanged, and the stream
//   behind it decodes to the data that was compressed;
//   image (any other code): the signature, the bytes up to the block offset unchanged, and
//   at the block offset a shorter stream that decodes to the data block, or the block itself;
//   every operation: status 0 to 6, a length of 0 unless status 0, at most buffer_size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "fuzz_check.h"
#include "j4r9/j4r9.h"
#include "mo7k/mo7k.h"

// The bit state this program's conversions use, one at a time.
static vandrel::bit_state tbs;

using namespace vandrel;

namespace {

const int32_t selectors[] = {sel_j4r9, sel_mo7k, sel_store, 0, 3, -2, INT32_MIN, INT32_MAX};
// 1, 3, 4 and 5 are the named operations; every other value converts an executable image.
const int32_t operations[] = {
    op_compress, op_decompress, op_kept_prefix, op_drop_lead_in, 0, 2, 6, -1, INT32_MIN, INT32_MAX,
    7,           0x100};

constexpr size_t guard = 65536; // bytes behind the input filled per run

uint8_t* const in = static_cast<uint8_t*>(std::malloc(buffer_size));
uint8_t* const work = static_cast<uint8_t*>(std::malloc(work_buffer_size));

struct outcome {
    int status;
    int32_t len;
    std::vector<uint8_t> bytes;
};

outcome run(const uint8_t* file, size_t len, int32_t selector, int32_t operation, uint8_t fill) {
    if (len > 0) std::memcpy(in, file, len);
    size_t tail = buffer_size - len < guard ? buffer_size - len : guard;
    std::memset(in + len, fill, tail);
    std::memset(work, fill ^ 0xFF, guard);
    int32_t n = -1;
    int status = convert(in, len, work, selector, operation, &n);
    FUZZ_CHECK(status >= 0 && status <= 6);
    if (status != status_ok) FUZZ_CHECK(n == 0);
    FUZZ_CHECK(n >= 0 && n <= buffer_size);
    return {status, n, std::vector<uint8_t>(in, in + n)};
}

// Decodes a bare stream with the selected codec; status and bytes.
std::vector<uint8_t> decode(const uint8_t* stream, size_t len, int32_t selector, int* status) {
    static uint8_t* const out = static_cast<uint8_t*>(std::malloc(buffer_size));
    std::vector<uint8_t> copy(stream, stream + len); // exactly sized: no read past the stream
    bits_start_read(&tbs, copy.data(), static_cast<int32_t>(len));
    int32_t n = selector == sel_j4r9 ? j4r9_decode(&tbs, out, buffer_size, status)
                                     : mo7k_decode(&tbs, out, buffer_size, status);
    return std::vector<uint8_t>(out, out + (n > 0 ? n : 0));
}

uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool is_image(int32_t operation) {
    return operation != op_compress && operation != op_decompress && operation != op_kept_prefix &&
           operation != op_drop_lead_in;
}

// A converted image: the signature; the input's bytes from 72 up to the block offset; at the
// block offset either a stream (the decompressing form, its codec named by byte 53) that
// decodes to the data block, or the data block itself (the copying form).
void check_image(const std::vector<uint8_t>& input, const std::vector<uint8_t>& out) {
    const uint8_t signature[8] = {'P', 'L', 'O', 'V', 'E', 'N', '0', '0'};
    FUZZ_CHECK(out.size() >= 72 && std::memcmp(out.data() + 8, signature, 8) == 0);
    uint32_t block = le32(input.data()) + le32(input.data() + 4);
    uint32_t n = le32(input.data() + 12), data_at = le32(input.data() + 16);
    FUZZ_CHECK(block >= 72 && block <= out.size());
    FUZZ_CHECK(std::equal(out.begin() + 72, out.begin() + block, input.begin() + 72));
    std::vector<uint8_t> data_block(input.begin() + data_at, input.begin() + data_at + n);
    const uint8_t decompressing[4] = {0x6A, 0xFF, 0x0E, 0x68};
    if (std::memcmp(out.data() + 40, decompressing, 4) == 0) {
        FUZZ_CHECK(out[53] == type_j4r9 || out[53] == type_mo7k);
        FUZZ_CHECK(out.size() - block < n); // only a shorter stream is used
        int status = -1;
        std::vector<uint8_t> back = decode(out.data() + block, out.size() - block,
                                           out[53] == type_j4r9 ? sel_j4r9 : sel_mo7k, &status);
        FUZZ_CHECK(status == status_ok);
        FUZZ_CHECK(back == data_block);
    } else {
        FUZZ_CHECK(out.size() == block + n);
        FUZZ_CHECK(std::equal(out.begin() + block, out.end(), data_block.begin()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int32_t selector = selectors[data[0] % (sizeof selectors / sizeof selectors[0])];
    int32_t operation = operations[data[1] % (sizeof operations / sizeof operations[0])];
    uint8_t layout = data[2];
    const uint8_t* body = data + 3;
    size_t body_len = size - 3;
    if (body_len > static_cast<size_t>(buffer_size)) return 0;

    std::vector<uint8_t> file(body, body + body_len);
    bool full_size = layout & 1;
    if (full_size) {
        size_t total = static_cast<size_t>(buffer_size) - (layout >> 1);
        if (total < body_len) return 0;
        file.assign(total - body_len, 0);
        file.insert(file.end(), body, body + body_len);
        // The buffer's edges are what such a file is for: compressing or decoding megabytes
        // of zeros under the fuzzer's instrumentation takes a second and shows nothing new,
        // so only compressions of at most 64 KiB (a kept prefix reaching near the end) run.
        bool codec = selector == sel_j4r9 || selector == sel_mo7k;
        size_t prepared = total - (operation == op_drop_lead_in ? 512 : 0);
        if (operation == op_compress && total <= static_cast<size_t>(buffer_size) - 24) return 0;
        if (operation == op_decompress && codec) return 0;
        if (codec && (operation == op_kept_prefix || operation == op_drop_lead_in) &&
            uint64_t{le32(file.data() + total - 4)} + 4 + 65536 < prepared)
            return 0;
    }

    outcome a = run(file.data(), file.size(), selector, operation, 0xA5);
    outcome b = run(file.data(), file.size(), selector, operation, 0x3C);
    FUZZ_CHECK(a.status == b.status);
    FUZZ_CHECK(a.bytes == b.bytes);
    if (a.status != status_ok) return 0;

    bool codec = selector == sel_j4r9 || selector == sel_mo7k;
    if (operation == op_compress) {
        outcome back = run(a.bytes.data(), a.bytes.size(), selector, op_decompress, 0);
        FUZZ_CHECK(back.status == status_ok);
        FUZZ_CHECK(back.bytes == file);
    } else if (codec && (operation == op_kept_prefix || operation == op_drop_lead_in)) {
        const uint8_t* prepared = file.data() + (operation == op_drop_lead_in ? 512 : 0);
        size_t prepared_len = file.size() - (operation == op_drop_lead_in ? 512 : 0);
        size_t k = le32(prepared + prepared_len - 4);
        FUZZ_CHECK(a.bytes.size() >= k);
        // An empty result has no storage to compare (memcmp with a null pointer is undefined).
        FUZZ_CHECK(k == 0 || std::memcmp(a.bytes.data(), prepared, k) == 0);
        int status = -1;
        std::vector<uint8_t> data_back =
            decode(a.bytes.data() + k, a.bytes.size() - k, selector, &status);
        FUZZ_CHECK(status == status_ok);
        FUZZ_CHECK(data_back == std::vector<uint8_t>(prepared + k, prepared + prepared_len - 4));
    } else if (is_image(operation)) {
        check_image(file, a.bytes);
    }
    return 0;
}
