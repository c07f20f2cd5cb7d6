// The last pass of the mo7k encoder: writing the stream for a token list and a parameter
// choice (the whole encoder, token pass and search included, is mo7k_encode in mo7k.h).
#pragma once

#include <cstdint>

#include "bits/bit_stream.h"
#include "mo7k/mo7k_cost.h"

namespace vandrel {

// Writes the header and body for these parameters through bs, without the fill.
// Any dist_mask with a set bit at or above the class of every long match's distance gives a
// stream that decodes to the data the token list was built from, and its body is exactly
// body_cost bits long. Literal bytes are taken from data[start] on, where the list begins.
void mo7k_emit(bit_state* bs, const uint8_t* data, int32_t start, const uint8_t* tokens,
               mo7k_params params, uint32_t dist_mask);

} // namespace vandrel
