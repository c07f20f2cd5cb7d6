// The mo7k encoder's token list: the literal / match decisions of the token pass, stored as
// compact records one after another and closed by the end record.
//
// Record layout (multi-byte fields little-endian, a distance as 32-bit two's complement):
//   00                       end record
//   01                       literal (the byte itself stays in the data)
//   13 len8 dist8            match, length 1..255, distance -256..-1 stored as distance + 256
//   36 len32 dist8           match, length 256 and more
//   56 len8 dist32           match, distance below -256
//   79 len32 dist32          match, both wide
// Bit 0x20 of a match kind means a 4-byte length, bit 0x40 a 4-byte distance.
//
// For a given len_bias a match of length at most len_bias is short (coded as the bytes it
// covers, inside a literal run) and a longer one is long. A literal run is a maximal sequence
// of literals and short matches, counted in bytes; a match run a maximal sequence of long
// matches, counted in matches. The first record is always a literal, so the runs alternate
// from a literal run on.
#pragma once

#include <cstdint>

#include "entry/byte_order.h"

namespace vandrel {

inline constexpr int32_t token_buffer_size = 0x1000000; // 16 MiB

// A record takes at most 3 bytes per input byte it covers, except a length-1 match at the
// last byte (6 bytes); so n input bytes need at most 3n + 4 bytes of token list.
inline constexpr int32_t token_list_max_input = (token_buffer_size - 4) / 3;

enum token_kind : int32_t {
    token_end = 0x00,
    token_literal = 0x01,
    token_match = 0x13,
    token_match_wide_length = 0x36,
    token_match_wide_distance = 0x56,
    token_match_wide_both = 0x79,
};

enum run_kind : int32_t {
    run_end = 0,
    run_literal = 1,
    run_match = 2,
};

struct token_record {
    int32_t kind;     // the kind byte
    int32_t distance; // 0 for the end record and literals
    int32_t length;   // 0 for the end record, 1 for a literal
};

// The token pass over data[start, end): greedy matches from find_match (mo7k limit table)
// with one position of look-ahead. Writes the list from tokens[0]; returns its size in bytes.
// tokens must have room for 3 * (end - start) + 4 bytes.
int32_t build_token_list(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                         int32_t window, uint8_t* tokens);

// Appends the record of a match at w and returns the position after it: the narrow form,
// widened for the length, then for the distance, as they need.
inline uint8_t* put_match_record(uint8_t* w, int32_t length, int32_t distance) {
    uint32_t kind = token_match;
    uint32_t len = static_cast<uint32_t>(length);
    uint8_t* f = w + 1;
    if (length > 255) {
        store_le32(f, len);
        f += 4;
        kind = token_match_wide_length;
    } else {
        *f++ = static_cast<uint8_t>(len);
    }
    uint32_t dist = static_cast<uint32_t>(distance);
    if (distance < -256) {
        store_le32(f, dist);
        f += 4;
        kind += 0x43;
    } else {
        *f++ = static_cast<uint8_t>(dist);
    }
    *w = static_cast<uint8_t>(kind);
    return f;
}

// Reads the record at r into *t; returns the position of the next record (r itself at the
// end record, so every later read gives the end record again). Inline: the parameter search
// and the emission read every record through it.
inline const uint8_t* read_token(const uint8_t* r, token_record* t) {
    int32_t k = r[0];
    t->kind = k;
    if (k == token_end) {
        t->distance = 0;
        t->length = 0;
        return r;
    }
    if (k == token_literal) {
        t->distance = 0;
        t->length = 1;
        return r + 1;
    }
    const uint8_t* f = r + 1;
    if (k & 0x20) {
        t->length = static_cast<int32_t>(load_le32(f));
        f += 4;
    } else {
        t->length = *f++;
    }
    if (k & 0x40) {
        t->distance = static_cast<int32_t>(load_le32(f));
        f += 4;
    } else {
        t->distance = *f++ - 256;
    }
    return f;
}

// The first record in [r, to) that is not a literal, or to: eight records are looked at a
// time while eight bytes remain, so long stretches of literals, as in data that does not
// compress, go by quickly.
inline const uint8_t* skip_literals_before(const uint8_t* r, const uint8_t* to) {
    while (to - r >= 8) {
        uint64_t w;
        __builtin_memcpy(&w, r, 8);
        uint64_t other = w ^ 0x0101010101010101ull; // a byte not 0 where a record is not a literal
        if (other != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return r + (__builtin_ctzll(other) >> 3);
#else
            return r + (__builtin_clzll(other) >> 3);
#endif
        }
        r += 8;
    }
    while (r < to && *r == token_literal) ++r;
    return r;
}

// The first record at or after r that is not a literal (a list ends with its end record).
// limit: one past the list's last byte, or nullptr when unknown (one record at a time).
inline const uint8_t* skip_literal_records(const uint8_t* r, const uint8_t* limit) {
    if (limit != nullptr) return skip_literals_before(r, limit);
    while (*r == token_literal) ++r;
    return r;
}

// The kind of run that starts at r for len_bias, and its count in *count (0 at the end
// record). With after, also the first record past the run (r itself at the end record), so a
// caller that needs only the count need not walk the run's records again.
inline int32_t measure_run(const uint8_t* r, int32_t len_bias, int32_t* count,
                           const uint8_t** after = nullptr) {
    token_record t;
    const uint8_t* next = read_token(r, &t);
    int32_t kind = run_end;
    int32_t n = 0;
    if (t.kind == token_end) {
        next = r;
    } else if (t.kind == token_literal || t.length <= len_bias) {
        kind = run_literal;
        for (;;) {
            n += t.length; // 1 for a literal
            r = next;
            next = read_token(r, &t);
            if (t.kind == token_end) break;
            if (t.kind != token_literal && t.length > len_bias) break;
        }
        next = r;
    } else {
        kind = run_match;
        for (;;) {
            ++n;
            r = next;
            next = read_token(r, &t);
            if (t.kind == token_end || t.kind == token_literal || t.length <= len_bias) break;
        }
        next = r;
    }
    *count = n;
    if (after != nullptr) *after = next;
    return kind;
}

} // namespace vandrel
