// The bit channel shared by both codecs: bits packed most significant first into bytes.
//
// One bit_state record per conversion serves writing and reading; every operation takes it
// first, so any number of conversions may run at once. The entry point points it at a buffer
// before every codec run (bits_start_write / bits_start_read); an encoder then only writes
// and a decoder only reads.
#pragma once

#include <cstdint>

#include "entry/byte_order.h"

namespace vandrel {

struct bit_state {
    // Writing: free bit positions in the byte being assembled (8 = no byte started).
    // Reading: bits of the current byte not yet delivered (8 = fetch a new byte next).
    uint8_t bits_left = 8;
    // Writing: index in buf of the next byte to store, i.e. whole bytes written.
    // Reading: stream bytes not yet fetched; goes negative once a fetch finds none.
    int32_t pos = 0;
    // Writing: start of the output area (fixed during a run).
    // Reading: the next byte to fetch (advances by one per fetched byte).
    uint8_t* buf = nullptr;
    // Writing: the started byte's bits in its low 8 - bits_left bits, latest lowest.
    // Reading: undelivered bits left-aligned; the next bit is bit 7.
    uint8_t cur = 0;
};

// Set-up for a run: writing from the start of out, or reading len bytes from in.
void bits_start_write(bit_state* bs, uint8_t* out);
void bits_start_read(bit_state* bs, const uint8_t* in, int32_t len);

// Writes bits log2(top_mask) .. 0 of value; top_mask is a power of two from 1 to 2^30.
// Inline: the encoders write every field through it. All bits of one call go at once; cur is
// the last 8 bits shifted in, as if bit by bit: each stored byte is the 8 bits that completed
// it, and cur keeps the low 8 bits of the stream.
inline void put_bits(bit_state* bs, uint32_t value, uint32_t top_mask) {
    bit_state& s = *bs;
    int n = 32 - __builtin_clz(top_mask); // 1 to 31 bits for the masks in use
    uint64_t acc = (static_cast<uint64_t>(s.cur) << n) | (value & ((2ull << (n - 1)) - 1));
    int total = 8 - s.bits_left + n; // pending bits plus the new ones
    while (total >= 8) {
        total -= 8;
        s.buf[s.pos++] = static_cast<uint8_t>(acc >> total);
    }
    s.bits_left = static_cast<uint8_t>(8 - total);
    s.cur = static_cast<uint8_t>(acc);
}

// A writer's bits held in registers across many fields, for an encoder's inner loop: taken
// from bit_state (bits_take), written through bits_put, handed back (bits_give_back) with
// bit_state then exactly as put_bits would have left it. Whole bytes are stored four at a
// time. The low 8 bits of acc are always the stream's last 8 bits; its low `pending` bits
// (0 to 31 between calls) are not stored yet.
struct bit_accumulator {
    uint8_t* buf; // the bit_state's buf
    uint8_t* out; // where the next stored byte goes
    uint64_t acc;
    int32_t pending;
};

inline bit_accumulator bits_take(const bit_state* bs) {
    return {bs->buf, bs->buf + bs->pos, bs->cur, 8 - bs->bits_left};
}

// The low n bits of v (n from 1 to 32, v below 2^n), highest first.
inline void bits_put(bit_accumulator* a, uint64_t v, int32_t n) {
    a->acc = (a->acc << n) | v;
    a->pending += n;
    if (a->pending >= 32) {
        a->pending -= 32;
        // The four bytes, most significant first, in one store.
        store_be32(a->out, static_cast<uint32_t>(a->acc >> a->pending));
        a->out += 4;
    }
}

// The low n bits of v, n from 1 to 64.
inline void bits_put_long(bit_accumulator* a, uint64_t v, int32_t n) {
    if (n > 32) {
        bits_put(a, v >> 32, n - 32);
        bits_put(a, v & 0xFFFFFFFFu, 32);
    } else {
        bits_put(a, v, n);
    }
}

// The first nbits bits of p (most significant first, as an accumulator stored them), as if
// each had been put one by one: how a stream written in parts is joined. The whole bytes go
// eight at a time, shifted as one word (put_bytes), not field by field.
void bits_append(bit_accumulator* a, const uint8_t* p, int64_t nbits);

// Stores the whole bytes of the pending bits, leaving fewer than 8 pending.
inline void bits_store_held_bytes(bit_accumulator* a) {
    while (a->pending >= 8) {
        a->pending -= 8;
        *a->out++ = static_cast<uint8_t>(a->acc >> a->pending);
    }
}

// Stores the whole bytes an accumulator holds (what bits_give_back stores); the last
// pending bits, fewer than 8, stay in acc. Returns the bits written in all, from buf.
inline int64_t bits_store_whole_bytes(bit_accumulator* a) {
    bits_store_held_bytes(a);
    if (a->pending > 0) *a->out = static_cast<uint8_t>(a->acc << (8 - a->pending));
    return 8 * (a->out - a->buf) + a->pending;
}

// A stream written in parts at once, each straight into its place: a part's accumulator
// starts at bit first_bit of buf, the bits before it in its first byte taken as zeros (the part
// before leaves its bits of that byte aside, to be ORed in once all are done, so no two parts
// store the same byte).
inline bit_accumulator bits_take_at(uint8_t* buf, int64_t first_bit) {
    return {buf, buf + first_bit / 8, 0, static_cast<int32_t>(first_bit % 8)};
}

// The end of a part: stores its whole bytes and returns the bit position after it; the bits of
// its last, started byte go to *tail (the rest of that byte zeros, 0 when none is started) and
// its last 8 bits to *last (the stream's cur when this part is the last).
inline int64_t bits_store_part(bit_accumulator* a, uint8_t* tail, uint8_t* last) {
    bits_store_held_bytes(a);
    *tail = a->pending > 0 ? static_cast<uint8_t>(a->acc << (8 - a->pending)) : 0;
    *last = static_cast<uint8_t>(a->acc);
    return 8 * (a->out - a->buf) + a->pending;
}

// Bytes the stream has so far, a started one counted as whole.
inline int64_t bits_started_bytes(const bit_accumulator* a) {
    return (a->out - a->buf) + (a->pending + 7) / 8;
}

inline void bits_give_back(bit_state* bs, bit_accumulator* a) {
    bits_store_held_bytes(a);
    bs->pos = static_cast<int32_t>(a->out - a->buf);
    bs->bits_left = static_cast<uint8_t>(8 - a->pending);
    bs->cur = static_cast<uint8_t>(a->acc);
}

// n whole bytes, each as put_bits(p[i], 0x80) would write it (n >= 0).
void put_bytes(bit_state* bs, const uint8_t* p, int32_t n);
// Close a started byte with 1 then zeros / with zeros. Nothing is stored when none is started.
void flush_bits_one(bit_state* bs);
void flush_bits_zero(bit_state* bs);
// The next n bits (n >= 1) as an unsigned number, or -1 once the stream has run out.
int32_t get_bits(bit_state* bs, int32_t n);
// acc shifted left by n with the next n bits in its low end, or -1 once the stream ran out.
int32_t get_bits_onto(bit_state* bs, int32_t n, uint32_t acc);

// For decoders that read a stream through a bit window of their own: sets bit_state as the
// reads above leave it after taking bits_read bits (none of them past the end) of the len
// bytes at start, from a byte boundary. Nothing changes when bits_read is 0.
void bits_set_read_position(bit_state* bs, const uint8_t* start, int32_t len, int64_t bits_read);

} // namespace vandrel
