// j4r9: a flag bit per token (1 literal, 0 match), a four-step length code and a distance
// sent in 3-bit groups. See j4r9_decompress.cpp for the stream format.
#pragma once

#include <cstdint>

#include "bits/bit_stream.h"

namespace vandrel {

// Output size limit the entry point passes, 8 bytes short of 4 MiB.
inline constexpr int32_t j4r9_output_limit = 0x3ffff8;

// Decodes the stream bs is set up to read into out (room for capacity bytes).
// Returns the number of bytes written. *status is 0, 3 when the stream describes more than
// capacity bytes, or 4 when it is malformed (a match reaching before the first output byte,
// a distance that is not negative, a length bit count of 0 or 31 to 127, or input ending
// inside a match); the count is then what was produced before the fault.
int32_t j4r9_decode(bit_state* bs, uint8_t* out, int32_t capacity, int* status);
// A member's decoding: stops once exactly size bytes are produced (out has room for them),
// leaving bs just past the last token, so the stream's end and its fill bits can be checked.
// A count below size with status 0 means the stream ran out first; a token that would pass
// size gives status 3.
int32_t j4r9_decode_exact(bit_state* bs, uint8_t* out, int32_t size, int* status);
// The same decoder reading every field bit by bit through get_bits: equal results, equal
// bit_state afterwards.
int32_t j4r9_decode_plain(bit_state* bs, uint8_t* out, int32_t capacity, int* status);

// Encodes data[start, end) into bs. Returns end, or, when the output limit stopped it,
// the index at which the last token written began (the stream is then unclosed).
int32_t j4r9_encode(bit_state* bs, const uint8_t* data, int32_t end, int32_t start,
                    int32_t output_limit, int32_t window);

// The shortest-path encoder over a window reaching back to the first byte (level 7, 8 or 9:
// more search effort each; j4r9_compress_optimal.cpp). Encodes data[0, end) into bs
// with the output limit watched as j4r9_encode watches it, and returns what it would. *status:
// 0, or 5 when its working memory cannot be obtained (nothing is then written).
int32_t j4r9_encode_optimal(bit_state* bs, const uint8_t* data, int32_t end, int32_t output_limit,
                            int32_t level, int* status);

} // namespace vandrel
