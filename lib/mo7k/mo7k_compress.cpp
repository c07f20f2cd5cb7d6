// mo7k encoder: token pass, parameter search, then the emission of header and body.
//
// Nothing is written while the encoder searches. The search gives the body's exact length
// in bits, so the stream's size is known before its first bit and a stream that would not
// fit the output area is refused without writing any of it.
#include "mo7k/mo7k_compress.h"

#include <cstdlib>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_format.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

void mo7k_emit(bit_state* bs, const uint8_t* data, int32_t start, const uint8_t* tokens,
               mo7k_params params, uint32_t dist_mask) {
    int32_t lit_run_param = params.run_param & 3;
    int32_t match_run_param = params.run_param >> 2;
    int32_t len_bias = params.len_bias;
    put_byte_chain(bs, dist_mask);
    put_bits(bs, static_cast<uint32_t>(len_bias), 2);
    put_bits(bs, static_cast<uint32_t>(params.len_variant), 1);
    put_bits(bs, static_cast<uint32_t>(lit_run_param), 2);
    put_bits(bs, static_cast<uint32_t>(match_run_param), 2);

    // The body goes through an accumulator held in registers.
    bit_accumulator bits = bits_take(bs);
    const uint8_t* r = tokens;
    int32_t x = start;
    token_record t;
    for (;;) {
        int32_t n = 0;
        // A literal stands for one byte, a short match for the bytes it covers: the run is
        // the next n data bytes as they stand, and its records need no second reading.
        if (measure_run(r, len_bias, &n, &r) == run_end) break;
        write_run_count(&bits, n, lit_run_param);
        const uint8_t* lit = data + x;
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            bits_put(&bits,
                     uint32_t{lit[i]} << 24 | uint32_t{lit[i + 1]} << 16 |
                         uint32_t{lit[i + 2]} << 8 | lit[i + 3],
                     32);
        for (; i < n; ++i) bits_put(&bits, lit[i], 8);
        x += n;
        int32_t m = 0;
        if (measure_run(r, len_bias, &m) == run_end) break;
        write_run_count(&bits, m, match_run_param);
        for (int32_t k = 0; k < m; ++k) {
            r = read_token(r, &t);
            write_distance(&bits, t.distance, dist_mask);
            if (params.len_variant == 0)
                write_gamma(&bits, t.length - len_bias);
            else
                write_gamma_short(&bits, t.length - len_bias);
            x += t.length;
        }
    }
    bits_give_back(bs, &bits);
}

int32_t mo7k_encode(bit_state* bs, int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                    int32_t /*output_limit*/, int32_t window, int32_t capacity, int* status) {
    *status = status_ok;
    if (end - start > token_list_max_input) { // its token list might not fit the buffer
        *status = status_too_large;
        return end;
    }
    uint8_t* tokens = static_cast<uint8_t*>(std::malloc(token_buffer_size));
    if (tokens == nullptr) {
        *status = status_no_memory;
        return end;
    }
    build_token_list(weight, data, end, start, window, tokens);
    int32_t body_bits = 0;
    uint32_t dist_mask = 0;
    mo7k_params params = search_parameters(tokens, &body_bits, &dist_mask);

    int64_t stream_bits =
        9 * byte_chain_bytes(dist_mask) + mo7k_header_fields_bits + int64_t{body_bits};
    int64_t stream_bytes = (stream_bits + 7) / 8;
    if (stream_bytes > capacity - int64_t{bs->pos}) {
        *status = status_too_large;
    } else {
        mo7k_emit(bs, data, start, tokens, params, dist_mask);
        flush_bits_zero(bs);
    }
    std::free(tokens);
    return end;
}

} // namespace vandrel
