// The bit channel shared by both codecs: bits packed most significant first into bytes.
//
// One process-wide record, bit_state, serves writing and reading. The entry point points it
// at a buffer before every codec run (bits_start_write / bits_start_read); an encoder then
// only writes and a decoder only reads.
#pragma once

#include <cstdint>

namespace vandrel {

struct bit_record {
    // Writing: free bit positions in the byte being assembled (8 = no byte started).
    // Reading: bits of the current byte not yet delivered (8 = fetch a new byte next).
    uint8_t bits_left;
    // Writing: index in buf of the next byte to store, i.e. whole bytes written.
    // Reading: stream bytes not yet fetched; goes negative once a fetch finds none.
    int32_t pos;
    // Writing: start of the output area (fixed during a run).
    // Reading: the next byte to fetch (advances by one per fetched byte).
    uint8_t* buf;
    // Writing: the started byte's bits in its low 8 - bits_left bits, latest lowest.
    // Reading: undelivered bits left-aligned; the next bit is bit 7.
    uint8_t cur;
};

extern bit_record bit_state;

// Set-up for a run: writing from the start of out, or reading len bytes from in.
void bits_start_write(uint8_t* out);
void bits_start_read(const uint8_t* in, int32_t len);

// Writes bits log2(top_mask) .. 0 of value; top_mask is a power of two from 1 to 2^30.
// Inline: the encoders write every field through it. All bits of one call go at once; cur is
// the last 8 bits shifted in, as if bit by bit: each stored byte is the 8 bits that completed
// it, and cur keeps the low 8 bits of the stream.
inline void put_bits(uint32_t value, uint32_t top_mask) {
    bit_record& s = bit_state;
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

// n whole bytes, each as put_bits(p[i], 0x80) would write it (n >= 0).
void put_bytes(const uint8_t* p, int32_t n);
// Close a started byte with 1 then zeros / with zeros. Nothing is stored when none is started.
void flush_bits_one();
void flush_bits_zero();
// The next n bits (n >= 1) as an unsigned number, or -1 once the stream has run out.
int32_t get_bits(int32_t n);
// acc shifted left by n with the next n bits in its low end, or -1 once the stream ran out.
int32_t get_bits_onto(int32_t n, uint32_t acc);

// For decoders that read a stream through a bit window of their own: sets bit_state as the
// reads above leave it after taking bits_read bits (none of them past the end) of the len
// bytes at start, from a byte boundary. Nothing changes when bits_read is 0.
void bits_set_read_position(const uint8_t* start, int32_t len, int64_t bits_read);

} // namespace vandrel
