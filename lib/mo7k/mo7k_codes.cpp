// The five mo7k primitive codes, writer and reader of each (layouts in mo7k_format.h).
//
// Writers go through a bit accumulator (a gamma or distance code assembled first and written
// in one or two fields; the code writers themselves are inline in mo7k_format.h), readers through
// get_bits / get_bits_onto, one bit or one fixed field at a time, so each reader consumes exactly
// the bits its writer wrote.
#include "bits/bit_stream.h"
#include "mo7k/mo7k_format.h"

namespace vandrel {

void put_gamma(bit_state* bs, int32_t n) {
    bit_accumulator bits = bits_take(bs);
    write_gamma(&bits, n);
    bits_give_back(bs, &bits);
}

void put_gamma_short(bit_state* bs, int32_t n) {
    bit_accumulator bits = bits_take(bs);
    write_gamma_short(&bits, n);
    bits_give_back(bs, &bits);
}

void put_run_count(bit_state* bs, int32_t n, int32_t p) {
    bit_accumulator bits = bits_take(bs);
    write_run_count(&bits, n, p);
    bits_give_back(bs, &bits);
}

void put_byte_chain(bit_state* bs, uint32_t v) {
    int32_t b = 4;
    while (b > 1 && (v >> 24) == 0) {
        v <<= 8;
        --b;
    }
    put_bits(bs, v >> 24, 0x80);
    for (int32_t i = 1; i < b; ++i) {
        put_bits(bs, 0, 1);
        v <<= 8;
        put_bits(bs, v >> 24, 0x80);
    }
    put_bits(bs, 1, 1);
}

void put_distance(bit_state* bs, int32_t d, uint32_t dist_mask) {
    bit_accumulator bits = bits_take(bs);
    write_distance(&bits, d, dist_mask);
    bits_give_back(bs, &bits);
}

int32_t get_gamma(bit_state* bs) {
    int32_t v = 1;
    for (;;) {
        int32_t bit = get_bits(bs, 1);
        if (bit < 0) return bit;
        if (bit == 1) return v;
        v = get_bits_onto(bs, 1, static_cast<uint32_t>(v));
        if (v < 0) return v; // the stream ran out, or v reached 2^31
    }
}

int32_t get_gamma_short(bit_state* bs) {
    int32_t r = get_gamma(bs);
    if (r < 0) return r;
    if (r == 1) {
        int32_t bit = get_bits(bs, 1);
        if (bit < 0) return bit;
        return bit + 1;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(r) + 1); // 2^31 reads as negative
}

// The count as an unsigned sum (so a sum past 2^31 - 1 is seen as such), or a negative
// value when the stream ran out or the short gamma part reached 2^31.
static int64_t read_run_count(bit_state* bs, int32_t p) {
    int32_t t = run_count_limits[p];
    int32_t i = 1;
    for (; i < t; ++i) {
        int32_t bit = get_bits(bs, 1);
        if (bit < 0) return bit;
        if (bit == 1) return i;
    }
    int32_t bit = get_bits(bs, 1);
    if (bit < 0) return bit;
    if (bit == 1) return i;
    int32_t r = get_gamma_short(bs);
    if (r < 0) return r;
    return int64_t{i} + r;
}

int32_t get_run_count(bit_state* bs, int32_t p) {
    // Past 2^31 - 1 the sum wraps to a negative value, which reads as a failure.
    return static_cast<int32_t>(static_cast<uint32_t>(read_run_count(bs, p)));
}

int32_t get_run_count_or_end(bit_state* bs, int32_t p) {
    int64_t n = read_run_count(bs, p);
    if (n < 0) return run_count_end;
    if (n > 0x7FFFFFFF) return run_count_too_long;
    return static_cast<int32_t>(n);
}

uint32_t get_byte_chain(bit_state* bs) {
    uint32_t r = static_cast<uint32_t>(get_bits(bs, 8));
    while (get_bits(bs, 1) == 0) r = static_cast<uint32_t>(get_bits_onto(bs, 8, r));
    return r;
}

int32_t get_distance(bit_state* bs, uint32_t dist_mask) {
    if (dist_mask == 0) return -1; // no width exists, so no code could ever end
    uint32_t acc = 0xFFFFFFFFu;
    uint32_t m = dist_mask;
    for (;;) {
        acc = static_cast<uint32_t>(get_bits_onto(bs, 1, acc));
        uint32_t low = m & 1;
        m >>= 1;
        if (!low) continue;
        if (m == 0) return static_cast<int32_t>(acc); // the widest width: no separator
        if (get_bits(bs, 1) != 0) return static_cast<int32_t>(acc);
    }
}

} // namespace vandrel
