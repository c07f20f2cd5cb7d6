// Bit writer and reader over bit_state.
//
// A byte is stored the moment its eighth bit arrives, so while writing pos always counts
// whole bytes. A new byte is fetched only when a bit is actually needed and bits_left is 8,
// never ahead of time, so a read that ends on a byte boundary fetches nothing more.
#include "bits/bit_stream.h"

namespace vandrel {

bit_record bit_state = {8, 0, nullptr, 0};

void bits_start_write(uint8_t* out) {
    bit_state.buf = out;
    bit_state.pos = 0;
    bit_state.bits_left = 8;
}

void bits_start_read(const uint8_t* in, int32_t len) {
    bit_state.buf = const_cast<uint8_t*>(in);
    bit_state.pos = len;
    bit_state.bits_left = 8;
}

void put_bits(uint32_t value, uint32_t top_mask) {
    bit_record& s = bit_state;
    for (uint32_t m = top_mask; m != 0; m >>= 1) {
        s.cur = static_cast<uint8_t>((s.cur << 1) | ((value & m) != 0));
        if (--s.bits_left == 0) {
            s.bits_left = 8;
            s.buf[s.pos++] = s.cur;
        }
    }
}

static void flush_with(unsigned bit) {
    bit_record& s = bit_state;
    if (s.bits_left != 8) {
        unsigned k = s.bits_left;
        s.buf[s.pos++] = static_cast<uint8_t>(((s.cur << 1) | bit) << (k - 1));
    }
    s.bits_left = 8;
}

void flush_bits_one() { flush_with(1); }
void flush_bits_zero() { flush_with(0); }

int32_t get_bits_onto(int32_t n, uint32_t acc) {
    bit_record& s = bit_state;
    for (; n > 0; --n) {
        if (s.bits_left == 8) {
            if (--s.pos < 0) return -1;
            s.cur = *s.buf++;
        }
        if (--s.bits_left == 0) s.bits_left = 8;
        acc = (acc << 1) | (s.cur >> 7);
        s.cur = static_cast<uint8_t>(s.cur << 1);
    }
    return static_cast<int32_t>(acc);
}

int32_t get_bits(int32_t n) { return get_bits_onto(n, 0); }

} // namespace vandrel
