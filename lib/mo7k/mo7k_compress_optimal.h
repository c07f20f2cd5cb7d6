// The mo7k encoder that chooses its tokens by their price in bits (mo7k_compress_optimal.cpp),
// for levels 7 to 9. Its streams are in the same format as mo7k_encode's and decode with
// mo7k_decode.
#pragma once

#include <cstdint>

#include "bits/bit_stream.h"

namespace vandrel {

// Encodes data[0, end) into bs (set up for writing) and closes the stream. level 7, 8
// or 9 (more effort each). Returns end. *status: 0; 3 when the stream would be longer than
// capacity bytes or the input too long for a token list (nothing is written); 5 when working
// memory cannot be obtained (nothing is written).
int32_t mo7k_encode_optimal(bit_state* bs, const uint8_t* data, int32_t end, int32_t level,
                            int32_t capacity, int* status);

} // namespace vandrel
