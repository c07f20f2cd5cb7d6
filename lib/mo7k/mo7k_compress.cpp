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

void mo7k_emit(const uint8_t* data, int32_t start, const uint8_t* tokens, mo7k_params params,
               uint32_t dist_mask) {
    int32_t lit_run_param = params.run_param & 3;
    int32_t match_run_param = params.run_param >> 2;
    int32_t len_bias = params.len_bias;
    put_byte_chain(dist_mask);
    put_bits(static_cast<uint32_t>(len_bias), 2);
    put_bits(static_cast<uint32_t>(params.len_variant), 1);
    put_bits(static_cast<uint32_t>(lit_run_param), 2);
    put_bits(static_cast<uint32_t>(match_run_param), 2);

    // The body goes through an accumulator held in registers.
    bit_accumulator bits = bits_take();
    auto put = [&](uint64_t v, int32_t n) { bits_put(&bits, v, n); };
    auto put_long = [&](uint64_t v, int32_t n) { bits_put_long(&bits, v, n); };
    auto put_zeros = [&](int32_t n) {
        for (; n > 32; n -= 32) put(0, 32);
        if (n > 0) put(0, n);
    };
    auto put_gamma_here = [&](int32_t n) {
        int32_t count = 0;
        uint64_t code = gamma_code(n, &count);
        put_long(code, count);
    };
    auto put_gamma_short_here = [&](int32_t n) {
        if (n >= 3)
            put_gamma_here(n - 1);
        else
            put(static_cast<uint32_t>(n) + 1, 2); // 10 for 1, 11 for 2
    };
    auto put_run_count_here = [&](int32_t n, int32_t p) {
        int32_t t = run_count_limits[p];
        if (n <= t) {
            put_zeros(n - 1);
            put(1, 1);
        } else {
            put_zeros(t);
            put_gamma_short_here(n - t);
        }
    };

    const uint8_t* r = tokens;
    int32_t x = start;
    token_record t;
    for (;;) {
        int32_t n = 0;
        if (measure_run(r, len_bias, &n) == run_end) break;
        put_run_count_here(n, lit_run_param);
        // A literal stands for one byte, a short match for the bytes it covers: the run is
        // the next n data bytes as they stand.
        for (int32_t bytes = 0; bytes < n; bytes += t.length) r = read_token(r, &t);
        const uint8_t* lit = data + x;
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            put(uint32_t{lit[i]} << 24 | uint32_t{lit[i + 1]} << 16 | uint32_t{lit[i + 2]} << 8 |
                    lit[i + 3],
                32);
        for (; i < n; ++i) put(lit[i], 8);
        x += n;
        int32_t m = 0;
        if (measure_run(r, len_bias, &m) == run_end) break;
        put_run_count_here(m, match_run_param);
        for (int32_t k = 0; k < m; ++k) {
            r = read_token(r, &t);
            int32_t count = 0;
            uint64_t code = distance_code(t.distance, dist_mask, &count);
            if (count > 0) put_long(code, count);
            if (params.len_variant == 0)
                put_gamma_here(t.length - len_bias);
            else
                put_gamma_short_here(t.length - len_bias);
            x += t.length;
        }
    }
    bits_give_back(&bits);
}

int32_t mo7k_encode(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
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
    if (stream_bytes > capacity - int64_t{bit_state.pos}) {
        *status = status_too_large;
    } else {
        mo7k_emit(data, start, tokens, params, dist_mask);
        flush_bits_zero();
    }
    std::free(tokens);
    return end;
}

} // namespace vandrel
