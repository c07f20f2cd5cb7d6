// The mo7k encoder's token list: the literal / match decisions of the token pass, stored as
// compact records one after another and closed by the end record.
//
// Record layout (multi-byte fields little-endian, a distance as 32-bit two's complement):
//   00                       end record
//   80 + (c - 1)             c literals in a row, c = 1..128 (the bytes stay in the data)
//   13 len8 dist8            match, length 1..255, distance -256..-1 stored as distance + 256
//   36 len32 dist8           match, length 256 and more
//   56 len8 dist32           match, distance below -256
//   79 len32 dist32          match, both wide
// A kind byte with bit 0x80 set is a stretch of literals; bit 0x20 of a match kind means a
// 4-byte length, bit 0x40 a 4-byte distance. A longer stretch of literals is several
// records, and where a stretch is split between records does not matter to any reader: the
// list stands for its tokens, one literal per byte of a stretch. The pass writes stretches of
// 128 where it can; the threaded pass also splits them where its steps and pieces end.
// A stretch record takes at most one byte per literal, a match record at most 3 per byte it
// covers (6 for a length-1 match at the last byte), so the room bound below holds.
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
    token_literal = 0x80, // a stretch of one literal; read_token gives this kind for every stretch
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

// The most literals one stretch record holds.
inline constexpr int32_t literal_stretch_max = 128;

inline bool is_literal_record(uint32_t kind) { return (kind & 0x80) != 0; }
// The literals of a stretch record's kind byte.
inline int32_t literal_count(uint32_t kind) { return static_cast<int32_t>(kind & 0x7F) + 1; }

struct token_record {
    int32_t kind;     // the kind byte; token_literal for every stretch of literals
    int32_t distance; // 0 for the end record and literals
    int32_t length;   // 0 for the end record, the literals of a stretch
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

// Appends k literals (k >= 1) at w and returns the position after the records written. *open:
// the stretch record that the last literals went into, which may take more (nullptr when the
// last record is not one, or may not be changed any more); it is updated.
inline uint8_t* put_literals(uint8_t* w, uint8_t** open, int32_t k) {
    if (*open != nullptr) {
        int32_t room = literal_stretch_max - literal_count(**open);
        int32_t take = k < room ? k : room;
        **open = static_cast<uint8_t>(**open + take);
        k -= take;
    }
    while (k > 0) {
        int32_t take = k < literal_stretch_max ? k : literal_stretch_max;
        *w = static_cast<uint8_t>(0x80 + take - 1);
        *open = w++;
        k -= take;
    }
    return w;
}

// put_literals of one literal.
inline uint8_t* put_literal(uint8_t* w, uint8_t** open) {
    if (*open != nullptr && **open != 0xFF) { // 0xFF: a full stretch
        ++**open;
        return w;
    }
    *w = token_literal;
    *open = w;
    return w + 1;
}

// The length and distance of the match record at r, whose kind byte is k; returns the position
// of the next record.
[[gnu::always_inline]] inline const uint8_t* read_match_fields(const uint8_t* r, uint32_t k,
                                                               int32_t* length, int32_t* distance) {
    const uint8_t* f = r + 1;
    if (k & 0x20) {
        *length = static_cast<int32_t>(load_le32(f));
        f += 4;
    } else {
        *length = *f++;
    }
    if (k & 0x40) {
        *distance = static_cast<int32_t>(load_le32(f));
        f += 4;
    } else {
        *distance = *f++ - 256;
    }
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
    if (is_literal_record(static_cast<uint32_t>(k))) {
        t->kind = token_literal;
        t->distance = 0;
        t->length = literal_count(static_cast<uint32_t>(k));
        return r + 1;
    }
    return read_match_fields(r, static_cast<uint32_t>(k), &t->length, &t->distance);
}

// The first record at or after r that is not a stretch of literals (a list ends with its end
// record); their literals are added to *n.
inline const uint8_t* skip_literals(const uint8_t* r, int32_t* n) {
    int32_t c = 0;
    for (uint32_t k = *r; is_literal_record(k); k = *++r) c += literal_count(k);
    *n += c;
    return r;
}

// The same, for the records in [r, to) only.
inline const uint8_t* skip_literals_before(const uint8_t* r, const uint8_t* to, int32_t* n) {
    int32_t c = 0;
    for (; r < to && is_literal_record(*r); ++r) c += literal_count(*r);
    *n += c;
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
            n += t.length; // the literals of a stretch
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
