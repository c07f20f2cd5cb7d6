// Fuzz target: compress with each codec, decompress, compare; each codec's own encoder and
// its shortest-path encoder (level 9).
//
// Input: the data itself. The data is handed to the encoders in an exactly sized copy, so a
// read past its end is caught; each stream is decoded from an exactly sized copy into an
// output area of exactly the data's length, and must give the data back with status 0.
// One byte less of room must give status 3 and the data's start.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "fuzz_check.h"
#include "j4r9/j4r9.h"
#include "match/match_finder.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_compress_optimal.h"

// The bit state this program's conversions use, one at a time.
static vandrel::bit_state tbs;

using namespace vandrel;

namespace {

uint8_t* const work = static_cast<uint8_t*>(std::malloc(work_buffer_size));

// The stream of data under the selected codec, as the conversion makes it (optimal: the
// shortest-path encoder's stream).
std::vector<uint8_t> encode(const std::vector<uint8_t>& data, int32_t selector, bool optimal) {
    int32_t n = static_cast<int32_t>(data.size());
    bits_start_write(&tbs, work);
    if (optimal) {
        int status = -1;
        int32_t done =
            selector == sel_j4r9
                ? j4r9_encode_optimal(&tbs, data.data(), n, j4r9_output_limit, 9, &status)
                : mo7k_encode_optimal(&tbs, data.data(), n, 9, buffer_size, &status);
        FUZZ_CHECK(status == status_ok && done == n);
    } else if (selector == sel_j4r9) {
        int32_t done = j4r9_encode(&tbs, data.data(), n, 0, j4r9_output_limit, match_window);
        FUZZ_CHECK(done == n);
    } else {
        int status = -1;
        int32_t done = mo7k_encode(&tbs, match_length_weight, data.data(), n, 0, j4r9_output_limit,
                                   match_window, buffer_size, &status);
        FUZZ_CHECK(status == status_ok && done == n);
    }
    FUZZ_CHECK(tbs.pos >= 0 && tbs.pos <= buffer_size);
    return std::vector<uint8_t>(work, work + tbs.pos);
}

int32_t decode(const std::vector<uint8_t>& stream, int32_t selector, uint8_t* out, int32_t capacity,
               int* status) {
    bits_start_read(&tbs, stream.data(), static_cast<int32_t>(stream.size()));
    return selector == sel_j4r9 ? j4r9_decode(&tbs, out, capacity, status)
                                : mo7k_decode(&tbs, out, capacity, status);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > 1u << 20) return 0;
    std::vector<uint8_t> data(bytes, bytes + size);
    int32_t n = static_cast<int32_t>(size);
    for (int32_t k = 0; k < 4; ++k) {
        int32_t selector = k & 1 ? sel_mo7k : sel_j4r9;
        std::vector<uint8_t> stream = encode(data, selector, k >= 2);
        std::vector<uint8_t> out(size);
        int status = -1;
        int32_t count = decode(stream, selector, out.data(), n, &status);
        FUZZ_CHECK(status == status_ok);
        FUZZ_CHECK(count == n);
        FUZZ_CHECK(out == data);
        if (n > 0) {
            std::vector<uint8_t> short_out(size - 1);
            count = decode(stream, selector, short_out.data(), n - 1, &status);
            FUZZ_CHECK(status == status_too_large);
            FUZZ_CHECK(count <= n - 1);
            FUZZ_CHECK(std::equal(short_out.begin(), short_out.begin() + count, data.begin()));
        }
    }
    return 0;
}
