// mo7k: a header of five code parameters, then alternating literal runs and match runs.
// This header is the codec's face to the entry point; the stream format, the token list and
// the parameter search have their own headers beside it.
#pragma once

#include <cstdint>

#include "bits/bit_stream.h"

namespace vandrel {

// Encodes data[start, end) into bs (set up for writing). Returns end.
// *status: 0; 3 when the stream would be longer than capacity bytes (checked from the exact
// cost before anything is written, or when the input is too long for the token buffer);
// 5 when the token buffer cannot be obtained.
// output_limit is accepted for the common encoder signature and not consulted.
int32_t mo7k_encode(bit_state* bs, int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                    int32_t output_limit, int32_t window, int32_t capacity, int* status);

// Decodes the stream bs is set up to read into out (room for capacity bytes).
// Returns the count written. *status: 0; 3 when the output would pass capacity; 4 when the
// stream is malformed (see mo7k_decompress.cpp).
int32_t mo7k_decode(bit_state* bs, uint8_t* out, int32_t capacity, int* status);
// A member's decoding: stops once exactly size bytes are produced and the run holding the
// last of them is complete, leaving bs just past it, so the stream's end and its fill bits can
// be checked. A count below size with status 0 means the stream ran out first; a run that
// would pass size gives status 3.
int32_t mo7k_decode_exact(bit_state* bs, uint8_t* out, int32_t size, int* status);
// The same decoder reading every field through get_bits: equal results, equal bit_state.
int32_t mo7k_decode_plain(bit_state* bs, uint8_t* out, int32_t capacity, int* status);
// mo7k_decode_plain, and with `exact` the form of mo7k_decode_exact.
int32_t mo7k_decode_plain_stop(bit_state* bs, uint8_t* out, int32_t capacity, bool exact,
                               int* status);

} // namespace vandrel
