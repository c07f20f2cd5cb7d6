// mo7k decoder reading the body through a 64-bit window of the stream.
//
// The header is read as usual. The body is then decoded token by token (a run count, a
// literal byte, a match) from a window loaded at the current bit, as long as the token ends
// at least tail_bytes before the end of the stream, so no read in it can run out: unary runs
// of zeros are counted a window at a time, fields are cut from the window: match lengths of
// up to 11 bits from a table, a distance's length from the first of its separators that is 1
// (they stand at places fixed by dist_mask) and its bits with the separators shifted out,
// literal runs 8 bytes at a time, and the window kept across matches while it holds a whole
// distance and length.
//
// For masks of up to nine widths the usual tokens take a faster road (decode_cycles): whole
// literal runs and match runs one after the other with the bits in registers, refilled by an
// unconditional 8-byte load per token, one bounds check per token against a byte position
// far enough from the stream's end, and the distance steps unrolled for the mask's number of
// separators. Anything unusual there (a token near the end, a full output area, a match
// reaching before the output, a very long count or length) is handed back at the token's
// start to the token-by-token loop, which reads it exactly as before.
//
// The rest of the stream, and any token that would run into it, is read through get_bits
// from the same spot (bit_state set as if every bit so far had been read that way), in the
// same four steps as mo7k_decode_plain: literal run count, literal bytes, match run count,
// matches. Output, count, status and the final bit_state are therefore those of the plain
// decoder.
#include <cstring>

#include "bits/bit_stream.h"
#include "bits/bit_window.h"
#include "entry/convert.h"
#include "match/match_copy.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_format.h"

namespace vandrel {

namespace {

constexpr int32_t tail_bytes = 32;

enum phase : int32_t {
    literal_count, // next: a literal run count
    literal_bytes, // inside a literal run, `left` bytes to go
    match_count,   // next: a match run count
    matches,       // inside a match run, `left` matches to go
};

struct body_header {
    uint32_t dist_mask;
    int32_t len_bias, len_variant, lit_run_param, match_run_param;
};

// The body through get_bits, from the given phase on: the plain decoder's steps.
int32_t decode_bitwise_from(bit_state* bs, uint8_t* out, int32_t capacity, const body_header& h,
                            int32_t count, int32_t at, int32_t left, bool exact, int* status) {
    for (;;) {
        if (exact && count == capacity && (at == literal_count || at == match_count)) return count;
        if (at == literal_count) {
            left = get_run_count_or_end(bs, h.lit_run_param);
            if (left < 0) {
                if (left == run_count_too_long) *status = status_malformed;
                return count;
            }
            at = literal_bytes;
        }
        if (at == literal_bytes) {
            for (; left > 0; --left) {
                int32_t byte = get_bits(bs, 8);
                if (byte < 0) break; // cut literal run: the next run count ends the stream
                if (count >= capacity) {
                    *status = status_too_large;
                    return count;
                }
                out[count++] = static_cast<uint8_t>(byte);
            }
            at = match_count;
            if (exact && count == capacity) return count;
        }
        if (at == match_count) {
            left = get_run_count_or_end(bs, h.match_run_param);
            if (left < 0) {
                if (left == run_count_too_long) *status = status_malformed;
                return count;
            }
            if (h.dist_mask == 0) { // no distance code can end
                *status = status_malformed;
                return count;
            }
            at = matches;
        }
        for (; left > 0; --left) {
            int32_t d = get_distance(bs, h.dist_mask);
            int32_t length = h.len_variant == 1 ? get_gamma_short(bs) : get_gamma(bs);
            if (length < 0) break; // cut or overlong match: dropped
            if (d >= 0 || d < -count) {
                *status = status_malformed;
                return count;
            }
            if (length > capacity - count - h.len_bias) {
                *status = status_too_large;
                return count;
            }
            length += h.len_bias;
            copy_match(out + count, d, length);
            count += length;
        }
        at = literal_count;
    }
}

// The bit window over the stream: b bits taken; reads are allowed while b < limit.
struct window {
    const uint8_t* base;
    int64_t b;
    int64_t limit;
    // The next bits at b, left-aligned; the top 57 are valid.
    uint64_t peek() const { return bit_window_at(base, b); }
};

// Each reader returns false when the field would run past the limit (the caller then hands
// the whole token to the bitwise steps); otherwise it gives the plain reader's result.
bool read_gamma(window& s, int32_t* value) {
    uint32_t v = 1;
    for (;;) {
        if (s.b >= s.limit) return false;
        uint64_t w = s.peek();
        for (int k = 0; k < 28; ++k, w <<= 2) {
            if (w >> 63) { // the closing 1
                s.b += 1;
                *value = static_cast<int32_t>(v);
                return true;
            }
            v = (v << 1) | static_cast<uint32_t>((w >> 62) & 1);
            s.b += 2;
            if (static_cast<int32_t>(v) < 0) { // reached 2^31
                *value = static_cast<int32_t>(v);
                return true;
            }
        }
    }
}

bool read_gamma_short(window& s, int32_t* value) {
    int32_t r;
    if (!read_gamma(s, &r)) return false;
    if (r == 1) {
        if (s.b >= s.limit) return false;
        *value = 1 + static_cast<int32_t>(s.peek() >> 63);
        s.b += 1;
    } else {
        *value = r < 0 ? r : static_cast<int32_t>(static_cast<uint32_t>(r) + 1);
    }
    return true;
}

bool read_run_count(window& s, int32_t p, int32_t* value) {
    const int64_t t = run_count_limits[p];
    int64_t zeros = 0;
    for (;;) {
        if (s.b >= s.limit) return false;
        uint64_t w = s.peek();
        int64_t here = w == 0 ? 64 : __builtin_clzll(w);
        if (here > 57) here = 57;
        if (zeros + here >= t) { // t zeros: the count goes on in the short gamma code
            s.b += t - zeros;
            int32_t r;
            if (!read_gamma_short(s, &r)) return false;
            if (r < 0)
                *value = run_count_end; // the short gamma part reached 2^31
            else if (t + r > 0x7FFFFFFF)
                *value = run_count_too_long;
            else
                *value = static_cast<int32_t>(t + r);
            return true;
        }
        if (here < 57) {
            s.b += here + 1;
            *value = static_cast<int32_t>(zeros + here + 1);
            return true;
        }
        s.b += 57;
        zeros += 57;
    }
}

bool read_distance(window& s, uint32_t dist_mask, int32_t* value) {
    uint64_t acc = 0xFFFFFFFFu;
    uint64_t m = dist_mask;
    for (;;) {
        if (s.b >= s.limit) return false;
        int width = __builtin_ctzll(m) + 1; // bits up to the next allowed width
        uint64_t w = s.peek();
        acc = (acc << width) | (w >> (64 - width));
        s.b += width;
        m >>= width;
        if (m == 0) break;        // the widest width: no separator
        if ((w << width) >> 63) { // separator 1: this width
            s.b += 1;
            break;
        }
        s.b += 1;
    }
    *value = static_cast<int32_t>(static_cast<uint32_t>(acc));
    return true;
}

// Gamma codes of up to gamma_index_bits bits, looked up from the next gamma_index_bits bits:
// value << 4 | code bits, or 0 when the code is longer (then read_gamma's loop reads it).
constexpr int gamma_index_bits = 11;

struct gamma_tables {
    uint16_t plain[1 << gamma_index_bits];
    uint16_t short_form[1 << gamma_index_bits];
};

constexpr uint16_t gamma_entry(uint32_t index) {
    uint32_t v = 1;
    int pos = 0;
    auto bit = [index](int at) { return (index >> (gamma_index_bits - 1 - at)) & 1; };
    for (;;) {
        if (pos >= gamma_index_bits) return 0;
        if (bit(pos++)) return static_cast<uint16_t>(v << 4 | static_cast<uint32_t>(pos));
        if (pos >= gamma_index_bits) return 0;
        v = 2 * v + bit(pos++);
    }
}

constexpr gamma_tables make_gamma_tables() {
    gamma_tables t{};
    for (uint32_t i = 0; i < (1u << gamma_index_bits); ++i) {
        t.plain[i] = gamma_entry(i);
        if (i >> (gamma_index_bits - 1)) { // 10 is 1, 11 is 2
            t.short_form[i] =
                static_cast<uint16_t>((1 + ((i >> (gamma_index_bits - 2)) & 1)) << 4 | 2);
        } else { // the gamma code of n - 1, which begins with 0
            uint16_t e = gamma_entry(i);
            t.short_form[i] = e == 0 ? 0 : static_cast<uint16_t>(e + (1 << 4));
        }
    }
    return t;
}

constexpr gamma_tables gamma_table = make_gamma_tables();

// A distance code under one dist_mask, read from a window without a loop over its steps.
// Its separators stand at fixed places: after the first step's bits, and after each later
// step's. The first separator that is 1 ends the code (or the code runs to its widest width,
// where none follows), so the code's length is found from the first 1 among those places,
// and the distance bits are the code with the separators taken out. `fast` when the longest
// code fits in one window with room for a table-read length after it and the mask has at
// most max_separators separators; other masks take read_distance's loop.
constexpr int32_t max_separators = 8;

struct distance_steps {
    bool fast = false;
    int32_t separators = 0;
    int32_t longest = 0;                // bits of the widest width's code
    uint64_t separator_bits = 0;        // the separators' places in a left-aligned window
    uint64_t keep[max_separators] = {}; // the bits in front of each separator
    uint8_t distance_bits[64] = {};     // by code length: the distance bits it holds
};

distance_steps make_distance_steps(uint32_t dist_mask) {
    distance_steps st;
    int32_t count = 0, data = 0, bits = 0; // widths, distance bits and code bits so far
    for (int32_t j = 0; j < 32; ++j) {
        if (((dist_mask >> j) & 1) == 0) continue;
        if (count > 0) { // the separator of the previous width
            if (count > max_separators) return st;
            st.keep[count - 1] = ~0ull << (64 - bits);
            st.separator_bits |= 1ull << (63 - bits);
            ++bits;
            st.distance_bits[bits] = static_cast<uint8_t>(data);
        }
        bits += j + 1 - data;
        data = j + 1;
        ++count;
    }
    if (count == 0 || bits > 57 - gamma_index_bits) return st;
    st.separators = count - 1;
    st.longest = bits;
    st.distance_bits[bits] = static_cast<uint8_t>(data);
    st.fast = true;
    return st;
}

// The distance whose code opens w, and the code's length in *used.
inline int32_t distance_from_window(const distance_steps& st, uint64_t w, int32_t* used) {
    uint64_t stops = w & st.separator_bits;
    int32_t n = stops != 0 ? __builtin_clzll(stops) + 1 : st.longest;
    int32_t bits = st.distance_bits[n];
    auto take_out = [&w, &st](int i) { w = (w & st.keep[i]) | ((w << 1) & ~st.keep[i]); };
    switch (st.separators) { // the separators taken out, last first
    case 8:
        take_out(7);
        [[fallthrough]];
    case 7:
        take_out(6);
        [[fallthrough]];
    case 6:
        take_out(5);
        [[fallthrough]];
    case 5:
        take_out(4);
        [[fallthrough]];
    case 4:
        take_out(3);
        [[fallthrough]];
    case 3:
        take_out(2);
        [[fallthrough]];
    case 2:
        take_out(1);
        [[fallthrough]];
    case 1:
        take_out(0);
        [[fallthrough]];
    default:
        break;
    }
    *used = n;
    return static_cast<int32_t>(
        static_cast<uint32_t>((0xFFFFFFFFull << bits) | (w >> (64 - bits))));
}

// distance_from_window for a mask of S separators, its steps unrolled, and the longest code
// found from a stop bit set just past the last separator's place (`stop_or_longest`), so the
// length takes one count of leading zeros and no branch.
template <int S>
inline int32_t distance_of(const distance_steps& st, uint64_t stop_or_longest, uint64_t w,
                           int32_t* used) {
    int32_t n = __builtin_clzll((w & st.separator_bits) | stop_or_longest) + 1;
    int32_t bits = st.distance_bits[n];
    for (int i = S - 1; i >= 0; --i) w = (w & st.keep[i]) | ((w << 1) & ~st.keep[i]);
    *used = n;
    return static_cast<int32_t>(
        static_cast<uint32_t>((0xFFFFFFFFull << bits) | (w >> (64 - bits))));
}

// Whole cycles of literal run and match run in the usual case, with the bits in registers:
// `w` holds the stream's next bits left-aligned, `n` of them valid (56 to 63 after a refill,
// which loads 8 bytes unconditionally and steps over the whole ones it added). It starts at
// a run count (`*at` literal_count or match_count) and hands back at a token's start, with
// *at and *left set for the general loop, before anything that is not plain: a token that
// could reach the limit, a run count of t or more zeros, a literal run of 8 or more bytes
// (handed back inside it), a length longer than a table read, an overlong length, a match
// that would read before the output or run past it, a full output area. What it decodes is
// therefore decoded as the general loop would.
struct cycle_state {
    int64_t b;
    int32_t count;
    int32_t at;
    int32_t left;
};

using decode_cycles_fn = void (*)(const uint8_t*, int64_t, uint8_t*, int32_t, const body_header&,
                                  const distance_steps&, const uint16_t*, cycle_state*);

template <int S>
void decode_cycles(const uint8_t* base, int64_t limit, uint8_t* out, int32_t capacity,
                   const body_header& h, const distance_steps& steps, const uint16_t* gamma_lookup,
                   cycle_state* cs) {
    const uint8_t* p = base + (cs->b >> 3);
    uint64_t w = 0;
    int32_t n = 0;
    int32_t count = cs->count;
    const int64_t t_lit = run_count_limits[h.lit_run_param];
    const int64_t t_match = run_count_limits[h.match_run_param];
    const int32_t len_bias = h.len_bias;
    const uint64_t stop_or_longest = 1ull << (64 - steps.longest);
    // Below this byte the bit position is before the limit whatever the refill left in n.
    const uint8_t* p_stop = base + (limit + 56) / 8;
    auto refill = [&]() {
        uint64_t v;
        std::memcpy(&v, p, 8);
        w |= __builtin_bswap64(v) >> n;
        p += (63 - n) >> 3;
        n |= 56;
    };
    auto position = [&]() { return 8 * static_cast<int64_t>(p - base) - n; };
    // The registers loaded afresh at bit position `pos`.
    auto restart = [&](int64_t pos) {
        p = base + (pos >> 3);
        w = 0;
        n = 0;
        refill();
        w <<= pos & 7;
        n -= static_cast<int32_t>(pos & 7);
    };
    restart(cs->b);
    // A run count with limit t: unary below t, else t zeros and a short gamma code read from
    // the table; false (nothing taken) when the count is longer than that.
    auto run_count = [&](int64_t t, int32_t* value) {
        int32_t zeros = w == 0 ? 64 : __builtin_clzll(w);
        if (zeros < t && zeros < 56) {
            *value = zeros + 1;
            w <<= zeros + 1;
            n -= zeros + 1;
            return true;
        }
        if (t > 16) return false;
        uint32_t e = gamma_table.short_form[(w << t) >> (64 - gamma_index_bits)];
        if (e == 0) return false;
        *value = static_cast<int32_t>(t + (e >> 4));
        int32_t bits = static_cast<int32_t>(t + (e & 15));
        w <<= bits;
        n -= bits;
        return true;
    };
    int32_t at = cs->at;
    int32_t left = 0;
    for (;;) {
        if (n < 56) refill();
        if (p >= p_stop || count >= capacity) break;
        if (at == literal_count) {
            int32_t run;
            if (!run_count(t_lit, &run)) break;
            refill();
            if (run > capacity - count || p >= p_stop) {
                at = literal_bytes; // the bytes: the general loop reads them
                left = run;
                break;
            }
            uint8_t* dst = out + count;
            if (run < 8) { // at most 56 bits, all in the registers
                for (int32_t i = 0; i < run; ++i) {
                    dst[i] = static_cast<uint8_t>(w >> 56);
                    w <<= 8;
                }
                n -= 8 * run;
            } else { // 8 bytes at a time from the stream bytes each one straddles
                int64_t pos = position();
                if (pos + 8 * int64_t{run} > limit) {
                    at = literal_bytes;
                    left = run;
                    break;
                }
                const uint8_t* src = base + (pos >> 3);
                int shift = static_cast<int>(pos & 7);
                int32_t i = 0;
                for (; i + 8 <= run; i += 8) {
                    uint64_t v;
                    std::memcpy(&v, src + i, 8);
                    v = shift == 0 ? v
                                   : __builtin_bswap64((__builtin_bswap64(v) << shift) |
                                                       (src[i + 8] >> (8 - shift)));
                    std::memcpy(dst + i, &v, 8);
                }
                for (; i < run; ++i)
                    dst[i] = static_cast<uint8_t>((src[i] << shift) | (src[i + 1] >> (8 - shift)));
                restart(pos + 8 * int64_t{run});
            }
            count += run;
            at = match_count;
            continue;
        }
        // at == match_count
        int32_t runs;
        if (!run_count(t_match, &runs)) break;
        at = matches;
        left = runs;
        for (; left > 0; --left) {
            refill();
            if (p >= p_stop) goto hand_back;
            int32_t used;
            int32_t d = distance_of<S>(steps, stop_or_longest, w, &used);
            // ~d is -d - 1: below count exactly when d is from -1 to -count (0 and positive
            // values, which a 32-bit code can hold, give 2^31 or more).
            uint32_t e = gamma_lookup[(w << used) >> (64 - gamma_index_bits)];
            int32_t length;
            if (e != 0) {
                length = static_cast<int32_t>(e >> 4);
                if (~static_cast<uint32_t>(d) >= static_cast<uint32_t>(count) ||
                    length > capacity - count - len_bias)
                    goto hand_back;
                int32_t bits = used + static_cast<int32_t>(e & 15);
                w <<= bits;
                n -= bits;
            } else { // a longer length: its bit pairs after a refill, up to 27 of them
                const uint64_t w0 = w;
                const int32_t n0 = n;
                const uint8_t* const p0 = p;
                w <<= used;
                n -= used;
                refill();
                uint64_t x = w;
                uint32_t v = 1;
                int32_t pairs = 0;
                for (; (x >> 63) == 0 && pairs < 27; ++pairs, x <<= 2)
                    v = v << 1 | static_cast<uint32_t>((x >> 62) & 1);
                length = static_cast<int32_t>(v) + (h.len_variant == 1 ? 1 : 0);
                if ((x >> 63) == 0 || ~static_cast<uint32_t>(d) >= static_cast<uint32_t>(count) ||
                    length > capacity - count - len_bias) {
                    w = w0; // back to the match's start
                    n = n0;
                    p = p0;
                    goto hand_back;
                }
                w = x << 1;
                n -= 2 * pairs + 1;
            }
            length += len_bias;
            copy_match(out + count, d, length);
            count += length;
        }
        at = literal_count;
    }
    // Back at the start of the token at the current position.
    cs->b = position();
    cs->count = count;
    cs->at = at;
    cs->left = left;
    return;
hand_back: // inside a match run: the match at `token` goes to the general loop
    cs->b = position();
    cs->count = count;
    cs->at = matches;
    cs->left = left;
}
} // namespace

// With `exact` the decoding stops before a run count once count equals capacity.
static int32_t decode_windowed(bit_state* bs, uint8_t* out, int32_t capacity, bool exact,
                               int* status) {
    if (bs->bits_left != 8 || bs->pos <= tail_bytes)
        return mo7k_decode_plain_stop(bs, out, capacity, exact, status);
    const uint8_t* base = bs->buf;
    int32_t len = bs->pos;
    *status = status_ok;
    body_header h;
    h.dist_mask = get_byte_chain(bs);
    h.len_bias = get_bits(bs, 2);
    h.len_variant = get_bits(bs, 1);
    h.lit_run_param = get_bits(bs, 2);
    h.match_run_param = get_bits(bs, 2);
    int32_t count = 0;
    if (h.len_bias < 0 || h.len_variant < 0 || h.lit_run_param < 0 || h.match_run_param < 0)
        return count;

    const uint16_t* gamma_lookup = h.len_variant == 1 ? gamma_table.short_form : gamma_table.plain;
    const distance_steps steps = make_distance_steps(h.dist_mask);
    window s;
    s.base = base;
    s.b = 8 * int64_t{len - bs->pos} - (bs->bits_left == 8 ? 0 : bs->bits_left);
    s.limit = 8 * int64_t{len - tail_bytes};
    int32_t at = literal_count;
    int32_t left = 0;
    const bool cycles = steps.fast && steps.longest + gamma_index_bits <= 56;
    while (s.b < s.limit) {
        if (cycles && (at == literal_count || at == match_count) && !(exact && count == capacity)) {
            cycle_state cs{s.b, count, at, left};
            // One compiled form per separator count, chosen by the stream's mask.
            constexpr decode_cycles_fn by_separators[] = {
                decode_cycles<0>, decode_cycles<1>, decode_cycles<2>,
                decode_cycles<3>, decode_cycles<4>, decode_cycles<5>,
                decode_cycles<6>, decode_cycles<7>, decode_cycles<8>};
            int32_t sep = steps.separators < max_separators ? steps.separators : max_separators;
            by_separators[sep](base, s.limit, out, capacity, h, steps, gamma_lookup, &cs);
            s.b = cs.b;
            count = cs.count;
            at = cs.at;
            left = cs.left;
            if (s.b >= s.limit) break;
        }
        int64_t token = s.b;
        if (at == literal_count || at == match_count) {
            if (exact && count == capacity) break;
            int32_t n;
            int32_t p = at == literal_count ? h.lit_run_param : h.match_run_param;
            uint64_t w = s.peek();
            int64_t zeros = w == 0 ? 64 : __builtin_clzll(w);
            if (zeros < 57 && zeros < run_count_limits[p]) { // the unary form
                n = static_cast<int32_t>(zeros + 1);
                s.b += zeros + 1;
            } else if (!read_run_count(s, p, &n)) {
                s.b = token;
                break;
            }
            if (n == run_count_end) { // ends the decoding as the end of the stream does
                bits_set_read_position(bs, base, len, s.b);
                return count;
            }
            if (n < 0 || (at == match_count && h.dist_mask == 0)) {
                *status = status_malformed; // a count past 2^31 - 1, or no distance code
                bits_set_read_position(bs, base, len, s.b);
                return count;
            }
            left = n;
            at = at == literal_count ? literal_bytes : matches;
        } else if (at == literal_bytes) {
            // The bytes that start before the limit, as far as the output has room, 8 at a
            // time from the two stream bytes each one straddles.
            if (count >= capacity) {
                s.b += 8; // the plain decoder reads the byte, then finds no room
                *status = status_too_large;
                bits_set_read_position(bs, base, len, s.b);
                return count;
            }
            int64_t k = (s.limit - s.b + 7) >> 3;
            if (k > left) k = left;
            if (k > capacity - count) k = capacity - count;
            const uint8_t* src = base + (s.b >> 3);
            uint8_t* dst = out + count;
            int shift = static_cast<int>(s.b & 7);
            if (k < 8) { // a short run: its bytes from one window
                uint64_t w = s.peek();
                for (int64_t i = 0; i < k; ++i) dst[i] = static_cast<uint8_t>(w >> (56 - 8 * i));
            } else if (shift == 0) {
                std::memcpy(dst, src, static_cast<size_t>(k));
            } else {
                int64_t i = 0;
                for (; i + 8 <= k; i += 8) {
                    uint64_t v;
                    std::memcpy(&v, src + i, 8);
                    v = (__builtin_bswap64(v) << shift) | (src[i + 8] >> (8 - shift));
                    v = __builtin_bswap64(v);
                    std::memcpy(dst + i, &v, 8);
                }
                for (; i < k; ++i)
                    dst[i] = static_cast<uint8_t>((src[i] << shift) | (src[i + 1] >> (8 - shift)));
            }
            count += static_cast<int32_t>(k);
            left -= static_cast<int32_t>(k);
            s.b += 8 * k;
            if (left == 0) at = match_count;
        } else {
            // The window is loaded again only when fewer bits are left in it than the longest
            // distance code and a table-read length need: often two matches to a load.
            uint64_t w = 0;
            int32_t valid = 0; // bits of w that are the stream's from s.b on
            for (; left > 0; --left) {
                if (s.b >= s.limit) break;
                token = s.b;
                int32_t d, length;
                if (steps.fast) {
                    if (valid < steps.longest + gamma_index_bits) {
                        w = s.peek();
                        valid = 64 - static_cast<int32_t>(s.b & 7);
                    }
                    int32_t used;
                    d = distance_from_window(steps, w, &used);
                    s.b += used;
                    w <<= used;
                    uint32_t e = gamma_lookup[w >> (64 - gamma_index_bits)];
                    if (e != 0) {
                        length = static_cast<int32_t>(e >> 4);
                        s.b += e & 15;
                        w <<= e & 15;
                        valid -= used + static_cast<int32_t>(e & 15);
                    } else {
                        valid = 0;
                        if (!(h.len_variant == 1 ? read_gamma_short(s, &length)
                                                 : read_gamma(s, &length))) {
                            s.b = token;
                            break;
                        }
                    }
                } else if (!(read_distance(s, h.dist_mask, &d) &&
                             (h.len_variant == 1 ? read_gamma_short(s, &length)
                                                 : read_gamma(s, &length)))) {
                    s.b = token;
                    break;
                }
                if (length < 0) { // an overlong length: the rest of the run is dropped
                    left = 1;
                    continue;
                }
                if (d >= 0 || d < -count) {
                    *status = status_malformed;
                    bits_set_read_position(bs, base, len, s.b);
                    return count;
                }
                if (length > capacity - count - h.len_bias) {
                    *status = status_too_large;
                    bits_set_read_position(bs, base, len, s.b);
                    return count;
                }
                length += h.len_bias;
                copy_match(out + count, d, length);
                count += length;
            }
            if (left == 0)
                at = literal_count;
            else
                break; // the tail takes the match at s.b
        }
    }
    bits_set_read_position(bs, base, len, s.b);
    return decode_bitwise_from(bs, out, capacity, h, count, at, left, exact, status);
}

int32_t mo7k_decode(bit_state* bs, uint8_t* out, int32_t capacity, int* status) {
    return decode_windowed(bs, out, capacity, false, status);
}

int32_t mo7k_decode_exact(bit_state* bs, uint8_t* out, int32_t size, int* status) {
    return decode_windowed(bs, out, size, true, status);
}

} // namespace vandrel
