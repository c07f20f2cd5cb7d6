// Bit writer and reader over a conversion's bit_state, a whole field per call.
//
// A byte is stored the moment its eighth bit arrives, so while writing pos always counts
// whole bytes. A new byte is fetched only when a bit is actually needed and bits_left is 8,
// never ahead of time, so a read that ends on a byte boundary fetches nothing more. Every
// call leaves bit_state exactly as writing or reading its bits one at a time would.
#include "bits/bit_stream.h"

#include <cstring>

namespace vandrel {

void bits_start_write(bit_state* bs, uint8_t* out) {
    bs->buf = out;
    bs->pos = 0;
    bs->bits_left = 8;
}

void bits_start_read(bit_state* bs, const uint8_t* in, int32_t len) {
    bs->buf = const_cast<uint8_t*>(in);
    bs->pos = len;
    bs->bits_left = 8;
}

void put_bytes(bit_state* bs, const uint8_t* p, int32_t n) {
    bit_state& s = *bs;
    if (n <= 0) return;
    int k = 8 - s.bits_left; // pending bits
    if (k == 0) {
        std::memcpy(s.buf + s.pos, p, static_cast<size_t>(n));
    } else {
        uint32_t pending = s.cur & ((1u << k) - 1);
        uint8_t* out = s.buf + s.pos;
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) { // 8 bytes at a time, as one big-endian word
            uint64_t x;
            std::memcpy(&x, p + i, 8);
            x = __builtin_bswap64(x);
            uint64_t y = __builtin_bswap64((uint64_t{pending} << (64 - k)) | (x >> k));
            std::memcpy(out + i, &y, 8);
            pending = static_cast<uint32_t>(x) & ((1u << k) - 1);
        }
        for (; i < n; ++i) {
            out[i] = static_cast<uint8_t>((pending << (8 - k)) | (p[i] >> k));
            pending = p[i] & ((1u << k) - 1);
        }
    }
    s.pos += n;
    s.cur = p[n - 1]; // the last 8 bits written
}

void bits_append(bit_accumulator* a, const uint8_t* p, int64_t nbits) {
    bits_store_held_bytes(a); // fewer than 8 bits pending: a started byte at most
    int64_t whole = nbits / 8;
    if (whole > 0) {
        bit_state s;
        s.buf = a->buf;
        s.pos = static_cast<int32_t>(a->out - a->buf);
        s.bits_left = static_cast<uint8_t>(8 - a->pending);
        s.cur = static_cast<uint8_t>(a->acc);
        put_bytes(&s, p, static_cast<int32_t>(whole));
        *a = bits_take(&s);
    }
    int32_t rest = static_cast<int32_t>(nbits % 8);
    if (rest > 0) bits_put(a, p[whole] >> (8 - rest), rest);
}

static void flush_with(bit_state* bs, unsigned bit) {
    bit_state& s = *bs;
    if (s.bits_left != 8) {
        unsigned k = s.bits_left;
        s.buf[s.pos++] = static_cast<uint8_t>(((s.cur << 1) | bit) << (k - 1));
    }
    s.bits_left = 8;
}

void flush_bits_one(bit_state* bs) { flush_with(bs, 1); }
void flush_bits_zero(bit_state* bs) { flush_with(bs, 0); }

// The definition, one bit at a time; used for fields wider than 32 bits.
static int32_t get_bits_onto_one_by_one(bit_state* bs, int32_t n, uint32_t acc) {
    bit_state& s = *bs;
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

// All bits of one call at once, with the state the bit-by-bit reading leaves: bytes are
// fetched only as bits are needed, and a read that runs out has used up every remaining bit
// and fetched past the end once (pos below 0, bits_left 8).
int32_t get_bits_onto(bit_state* bs, int32_t n, uint32_t acc) {
    bit_state& s = *bs;
    if (n <= 0 || n > 32) return get_bits_onto_one_by_one(bs, n, acc);
    int avail = s.bits_left == 8 ? 0 : s.bits_left;
    if (n <= avail) {
        acc = (acc << n) | (s.cur >> (8 - n));
        s.cur = static_cast<uint8_t>(s.cur << n);
        s.bits_left = static_cast<uint8_t>(avail == n ? 8 : avail - n);
        return static_cast<int32_t>(acc);
    }
    int32_t fetch = (n - avail + 7) >> 3; // new bytes needed
    if (s.pos < fetch) {
        int32_t have = s.pos > 0 ? s.pos : 0;
        s.buf += have;
        if (have > 0 || avail > 0) s.cur = 0; // every remaining bit delivered
        s.pos = s.pos - have - 1;
        s.bits_left = 8;
        return -1;
    }
    uint64_t bits = avail > 0 ? s.cur >> (8 - avail) : 0;
    for (int32_t k = 0; k < fetch; ++k) bits = (bits << 8) | s.buf[k];
    s.buf += fetch;
    s.pos -= fetch;
    int spare = avail + 8 * fetch - n; // undelivered bits of the last byte fetched
    uint64_t taken = bits >> spare;
    s.cur = static_cast<uint8_t>(s.buf[-1] << (8 - spare));
    s.bits_left = static_cast<uint8_t>(spare == 0 ? 8 : spare);
    return static_cast<int32_t>(static_cast<uint32_t>((static_cast<uint64_t>(acc) << n) | taken));
}

int32_t get_bits(bit_state* bs, int32_t n) { return get_bits_onto(bs, n, 0); }

void bits_set_read_position(bit_state* bs, const uint8_t* start, int32_t len, int64_t bits_read) {
    if (bits_read <= 0) return;
    bit_state& s = *bs;
    int32_t fetched = static_cast<int32_t>((bits_read + 7) >> 3); // bytes are fetched lazily
    int spare = static_cast<int>(8 * int64_t{fetched} - bits_read);
    s.buf = const_cast<uint8_t*>(start) + fetched;
    s.pos = len - fetched;
    s.cur = static_cast<uint8_t>(start[fetched - 1] << (8 - spare));
    s.bits_left = static_cast<uint8_t>(spare == 0 ? 8 : spare);
}

} // namespace vandrel
