// mo7k decoder: reads the header, then literal runs and match runs in turn until a run count
// finds the stream used up (stream layout in mo7k_format.h).
//
// A stream written by the encoder always ends at a run count that meets the fill zeros and
// runs out of bytes, and the count is then exactly the number of bytes encoded. A stream cut
// short keeps the complete bytes of a cut literal run and drops a cut match; a length code
// that would reach 2^31 drops its match and decoding goes on with the next literal run.
// Faults that would make the decoder write or read outside the output area, or never end,
// stop it with a status instead.
//
// This is the plain form, every field read bit by bit through get_bits; mo7k_decode
// (mo7k_window_decode.cpp) reads the body a window at a time with the same results.
#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_format.h"

namespace vandrel {

// With `exact` the decoding stops before a run count once count equals capacity.
int32_t mo7k_decode_plain_stop(bit_state* bs, uint8_t* out, int32_t capacity, bool exact,
                               int* status) {
    *status = status_ok;
    uint32_t dist_mask = get_byte_chain(bs);
    int32_t len_bias = get_bits(bs, 2);
    int32_t len_variant = get_bits(bs, 1);
    int32_t lit_run_param = get_bits(bs, 2);
    int32_t match_run_param = get_bits(bs, 2);
    int32_t count = 0;
    // Cut inside the header: every later read fails too, so nothing is produced.
    if (len_bias < 0 || len_variant < 0 || lit_run_param < 0 || match_run_param < 0) return count;

    for (;;) {
        if (exact && count == capacity) return count;
        int32_t n = get_run_count_or_end(bs, lit_run_param);
        if (n < 0) {
            if (n == run_count_too_long) *status = status_malformed;
            return count;
        }
        for (; n > 0; --n) {
            int32_t byte = get_bits(bs, 8);
            if (byte < 0) break; // cut literal run: the next run count ends the stream
            if (count >= capacity) {
                *status = status_too_large;
                return count;
            }
            out[count++] = static_cast<uint8_t>(byte);
        }

        if (exact && count == capacity) return count;
        int32_t m = get_run_count_or_end(bs, match_run_param);
        if (m < 0) {
            if (m == run_count_too_long) *status = status_malformed;
            return count;
        }
        if (dist_mask == 0) { // no distance code can end
            *status = status_malformed;
            return count;
        }
        for (; m > 0; --m) {
            int32_t d = get_distance(bs, dist_mask);
            int32_t length = len_variant == 1 ? get_gamma_short(bs) : get_gamma(bs);
            if (length < 0) break; // cut or overlong match: dropped
            // A distance that is not negative (possible with bit 31 of dist_mask set) or that
            // reaches before the first output byte.
            if (d >= 0 || d < -count) {
                *status = status_malformed;
                return count;
            }
            if (length > capacity - count - len_bias) {
                *status = status_too_large;
                return count;
            }
            length += len_bias;
            for (int32_t k = 0; k < length; ++k) {
                out[count] = out[count + d]; // may copy bytes this match has just written
                ++count;
            }
        }
    }
}

int32_t mo7k_decode_plain(bit_state* bs, uint8_t* out, int32_t capacity, int* status) {
    return mo7k_decode_plain_stop(bs, out, capacity, false, status);
}

} // namespace vandrel
