// The property both decoder targets check, for any stream.
//
// Input: two bytes choosing the output capacity (0xFFFF: the full 4 MiB buffer), then the
// stream. The output area is allocated at exactly that capacity, so a write past it is caught.
// The decoder must stop with status 0, 3 or 4 and a count within the capacity, and what it
// writes under a small capacity must be the start of what it writes under the full one.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "fuzz_check.h"

inline int check_decoder(const uint8_t* data, size_t size,
                         int32_t (*decode)(vandrel::bit_state* bs, uint8_t* out, int32_t capacity,
                                           int* status)) {
    using namespace vandrel;
    if (size < 2) return 0;
    uint32_t pick = data[0] | (data[1] << 8);
    int32_t capacity = pick == 0xFFFF ? buffer_size : static_cast<int32_t>(pick);
    const uint8_t* stream = data + 2;
    int32_t stream_len = static_cast<int32_t>(size - 2);

    static uint8_t* full = static_cast<uint8_t*>(std::malloc(buffer_size));
    uint8_t* out = static_cast<uint8_t*>(std::malloc(capacity > 0 ? capacity : 1));

    bit_state bs;
    int status = -1;
    bits_start_read(&bs, stream, stream_len);
    int32_t count = decode(&bs, out, capacity, &status);
    FUZZ_CHECK(status == status_ok || status == status_too_large || status == status_malformed);
    FUZZ_CHECK(count >= 0 && count <= capacity);

    int full_status = -1;
    bits_start_read(&bs, stream, stream_len);
    int32_t full_count = decode(&bs, full, buffer_size, &full_status);
    FUZZ_CHECK(full_count >= count);
    FUZZ_CHECK(std::memcmp(out, full, static_cast<size_t>(count)) == 0);
    if (status != status_too_large) {
        FUZZ_CHECK(full_status == status && full_count == count);
    }
    std::free(out);
    return 0;
}
