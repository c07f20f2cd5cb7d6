// j4r9 encoder: greedy matching with one position of look-ahead.
//
// At each position the match find_match proposes (weight 12, j4r9 limit table) is taken
// unless the next position offers a strictly longer one; then the current byte goes out as a
// literal and the longer match is carried to the next position, which saves its search.
// A match of length 1 is written at once, without look-ahead. Before each token the output
// limit is tested (a started byte counts as whole); past it the encoder stops unclosed.
#include <cstdlib>
#include <utility>

#include "bits/bit_stream.h"
#include "entry/threads.h"
#include "j4r9/j4r9.h"
#include "match/match_finder.h"
#include "match/token_pass.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

// A match: the flag bit 0 and the length code, then the distance groups, as one number where
// the two fit 64 bits together (every match of a 32 KiB window shorter than 65536 bytes).
// Always inlined: called with an accumulator held in locals, it stays in registers.
__attribute__((always_inline)) static inline void put_match(bit_accumulator* bits, int32_t m,
                                                            int32_t d) {
    int32_t dbits = 0;
    uint64_t dcode = j4r9_distance_code(d, &dbits);
    uint64_t u = static_cast<uint32_t>(m);
    uint64_t lcode = u;
    int32_t lbits = 1 + 2; // 2 bits
    if (m <= 3) {
    } else if (m <= 18) {
        lcode = u - 3, lbits = 1 + 6; // 00 + 4 bits
    } else if (m <= 273) {
        lcode = u - 18, lbits = 1 + 14; // 000000 + 8 bits
    } else if (m <= 65535) {
        lbits = 1 + 30; // 14 zeros + 16 bits
    } else {
        int k = 31 - __builtin_clz(static_cast<uint32_t>(m)); // 2^k <= m < 2^(k+1), k >= 16
        // k in 30 bits, then the low k bits, below the implied leading 1
        bits_put_long(bits,
                      (uint64_t{static_cast<uint32_t>(k)} << k) | (u & ((uint64_t{1} << k) - 1)),
                      1 + 30 + k);
        bits_put_long(bits, dcode, dbits);
        return;
    }
    if (lbits + dbits <= 64) {
        bits_put_long(bits, lcode << dbits | dcode, lbits + dbits);
    } else {
        bits_put(bits, lcode, lbits);
        bits_put_long(bits, dcode, dbits);
    }
}

// The stream of the token pass's pieces, with the output limit tested before each token as
// the encoder below does.
static int32_t emit_pieces(bit_state* bs, const uint8_t* data, int32_t end, int32_t start,
                           int32_t output_limit, const token_pieces* tp) {
    bit_accumulator bits = bits_take(bs);
    int32_t i = start;
    int32_t last_start = start;
    token_record t;
    auto past_limit = [&] {
        if (bits_started_bytes(&bits) <= output_limit) return false;
        bits_give_back(bs, &bits);
        return true;
    };
    for (int32_t k = 0; k < tp->count; ++k) {
        for (const uint8_t *r = tp->pieces[k].records, *stop = tp->pieces[k].end; r != stop;) {
            if (is_literal_record(*r)) { // each literal a token, the limit tested before it
                for (int32_t to = i + literal_count(*r); i < to; ++i) {
                    if (past_limit()) return last_start;
                    last_start = i;
                    bits_put(&bits, data[i] | 0x100u, 9); // flag 1 and the byte
                }
                ++r;
                continue;
            }
            if (past_limit()) return last_start;
            last_start = i;
            r = read_token(r, &t);
            put_match(&bits, t.length, t.distance);
            i += t.length;
        }
    }
    bits_give_back(bs, &bits);
    flush_bits_one(bs);
    return end;
}

// The literals data[x, to), each flag 1 and the byte, three to a store of 27 bits.
__attribute__((always_inline)) static inline void
put_literals(bit_accumulator* bits, const uint8_t* data, int32_t x, int32_t to) {
    for (; to - x >= 3; x += 3)
        bits_put(bits,
                 uint64_t{data[x] | 0x100u} << 18 | uint64_t{data[x + 1] | 0x100u} << 9 |
                     (data[x + 2] | 0x100u),
                 27);
    for (; x < to; ++x) bits_put(bits, data[x] | 0x100u, 9);
}

// The tokens of the records from r (data position x) up to stop, into an accumulator. The
// accumulator is copied into locals for the loop: stored through a byte pointer, a field of
// *bits would be reloaded after every store.
static void put_tokens(bit_accumulator* bits, const uint8_t* data, int32_t x, const uint8_t* r,
                       const uint8_t* stop) {
    bit_accumulator b = *bits;
    token_record t;
    while (r != stop) {
        if (is_literal_record(*r)) {
            int32_t to = x + literal_count(*r);
            put_literals(&b, data, x, to);
            x = to;
            ++r;
            continue;
        }
        r = read_token(r, &t);
        put_match(&b, t.length, t.distance);
        x += t.length;
    }
    *bits = b;
}

namespace {

constexpr int32_t max_stream_parts = max_segments;

// The pieces [first, last) of the token list, written apart, then copied into their place
// from first_bit on.
struct stream_part {
    int32_t first, last;
    uint8_t* out;
    bool owned; // out is malloc's, not lent by the token pass
    int64_t bits;
    int64_t first_bit;
    uint8_t tail, last_bits;
};

struct split_stream {
    const uint8_t* data;
    const token_pieces* tp;
    stream_part* parts;
    bit_state head; // the stream before the first part
};

void emit_part(void* context, int32_t k) {
    auto* ss = static_cast<split_stream*>(context);
    stream_part* p = &ss->parts[k];
    bit_accumulator bits = {p->out, p->out, 0, 0};
    for (int32_t j = p->first; j < p->last; ++j) {
        const token_piece* q = &ss->tp->pieces[j];
        put_tokens(&bits, ss->data, q->position, q->records, q->end);
    }
    p->bits = bits_store_whole_bytes(&bits);
}

void place_part(void* context, int32_t k) {
    auto* ss = static_cast<split_stream*>(context);
    stream_part* p = &ss->parts[k];
    bit_accumulator bits = k == 0 ? bits_take(&ss->head) : bits_take_at(ss->head.buf, p->first_bit);
    bits_append(&bits, p->out, p->bits);
    bits_store_part(&bits, &p->tail, &p->last_bits);
}

} // namespace

// The stream of the pieces written in parts at once (a few per thread, each a run of whole
// pieces of about equal data) and then copied at once into their places, when the whole of it
// stays within the output limit, so that the limit stops no token. Returns false, with nothing
// written, when it would not or without the memory.
static bool emit_split(bit_state* bs, const uint8_t* data, int32_t start, int32_t end,
                       int32_t output_limit, token_pieces* tp, int32_t threads, worker_crew* crew) {
    stream_part parts[max_stream_parts];
    int32_t want = later_parts_per_thread * threads;
    if (want > max_stream_parts) want = max_stream_parts;
    // The first piece, then the first at or after each equal share of the data.
    int32_t n = 0;
    for (int32_t k = 0; k < tp->count && n < want; ++k) {
        int64_t aim = start + int64_t{end - start} * n / want;
        if (k == 0 || tp->pieces[k].position >= aim) parts[n++].first = k;
    }
    bool ok = true;
    for (int32_t k = 0; k < n; ++k) {
        parts[k].last = k + 1 < n ? parts[k + 1].first : tp->count;
        int32_t from = tp->pieces[parts[k].first].position;
        int32_t to = k + 1 < n ? tp->pieces[parts[k].last].position : end;
        // A literal takes 9 bits per byte, a match at most that much but for its first bytes.
        // The token pass's indexes lend the buffer where they have room: memory already
        // touched, so writing the part costs no fresh pages.
        size_t size = 9 * size_t(to - from) / 8 + 64;
        parts[k].out = token_pieces_scratch(tp, size);
        parts[k].owned = parts[k].out == nullptr;
        if (parts[k].owned) parts[k].out = static_cast<uint8_t*>(std::malloc(size));
        if (parts[k].out == nullptr) ok = false;
    }
    token_pieces_release_unlent(tp);
    split_stream ss{data, tp, parts, *bs};
    if (ok) {
        crew_run(crew, n, threads, emit_part, &ss);
        // Parts of empty pieces alone hold no bits: they are left out.
        int32_t kept = 0;
        int64_t at = 8 * int64_t{bs->pos} + (8 - bs->bits_left);
        for (int32_t k = 0; k < n; ++k) {
            if (parts[k].bits == 0) continue;
            std::swap(parts[kept], parts[k]);
            parts[kept].first_bit = at;
            at += parts[kept++].bits;
        }
        ok = kept > 0 && (at + 7) / 8 <= output_limit;
        if (ok) {
            crew_run(crew, kept, threads, place_part, &ss);
            for (int32_t k = 1; k < kept; ++k)
                if (parts[k].first_bit % 8 != 0)
                    bs->buf[parts[k].first_bit / 8] |= parts[k - 1].tail;
            bs->pos = static_cast<int32_t>(at / 8);
            bs->bits_left = static_cast<uint8_t>(8 - at % 8);
            bs->cur = parts[kept - 1].last_bits;
            flush_bits_one(bs);
        }
    }
    for (int32_t k = 0; k < n; ++k)
        if (parts[k].owned) std::free(parts[k].out);
    return ok;
}

int32_t j4r9_encode(bit_state* bs, const uint8_t* data, int32_t end, int32_t start,
                    int32_t output_limit, int32_t window, int32_t threads) {
    if (threads > 1 && start < end) {
        // The token pass split over threads, then the stream from its pieces.
        token_pieces tp;
        // The threads of the token pass serve the stream's rounds too.
        worker_crew crew{0, nullptr};
        crew_start(&crew, threads);
        if (build_token_pieces(match_length_weight, data, end, start, window, j4r9_match_limits,
                               segment_count(threads, end - start), threads, &tp, meeting_bound,
                               nullptr, &crew, true)) {
            int32_t result = end;
            if (!emit_split(bs, data, start, end, output_limit, &tp, threads, &crew))
                result = emit_pieces(bs, data, end, start, output_limit, &tp);
            crew_stop(&crew);
            token_pieces_release(&tp);
            return result;
        }
        crew_stop(&crew);
        // without the memory: the single-threaded encoder below
    }
    if (start >= end) {
        flush_bits_one(bs);
        return end;
    }
    match_index index; // without its memory every search is the plain scan, with equal results
    match_index_start(&index, data, end);
    match_pass searches; // every search of the pass: the window before it, the rest as its cap
    match_pass_start(&searches, &index, match_length_weight, window, j4r9_match_limits);
    int32_t i = start;
    int32_t last_start = start;
    int32_t carried_len = 0; // 0: no look-ahead match carried
    int32_t carried_dist = 0;
    bit_accumulator bits = bits_take(bs); // the stream's bits, kept in registers until the end
    // Fewer than 32 bits are ever pending: while at most output_limit - 4 bytes are stored, the
    // started bytes cannot pass the limit, one compare a token.
    const int64_t surely_within = int64_t{output_limit} - 4;
    auto past_limit = [&] {
        if (bits.out - bits.buf <= surely_within) return false;
        if (bits_started_bytes(&bits) <= output_limit) return false;
        bits_give_back(bs, &bits);
        match_index_release(&index);
        return true;
    };
    if (i == 0) { // nothing lies before the first byte: a literal
        if (past_limit()) return last_start;
        bits_put(&bits, data[0] | 0x100u, 9);
        i = 1;
    }
    while (i < end) {
        if (past_limit()) return last_start;
        int32_t m = 0;
        int32_t d = 0;
        if (carried_len > 0) {
            m = carried_len;
            d = carried_dist;
        } else {
            m = pass_find_match(&searches, i, &d);
            if (m == 0) {
                // A literal, and so are the positions up to the next match: each a token of
                // its own, behind the output limit's test. (The next match comes back through
                // locals of its own: m's address kept out of the calls lets it stay in a
                // register.)
                int32_t next_length = 0, next_distance = 0;
                int32_t at = pass_next_match(&searches, i + 1, &next_length, &next_distance);
                m = next_length;
                d = next_distance;
                // Fewer than 4 + 9 / 8 bytes a literal are stored before the run's last
                // test: when that stays within surely_within, no test in it can stop it.
                if (at > i && bits.out - bits.buf + 9 * int64_t{at - i} / 8 + 8 <= surely_within) {
                    put_literals(&bits, data, i, at);
                    last_start = at - 1;
                    i = at;
                }
                for (; i < at; ++i) {
                    if (past_limit()) return last_start;
                    last_start = i;
                    bits_put(&bits, data[i] | 0x100u, 9); // flag 1 and the byte
                }
                carried_len = m; // the match at `at`, already found (0 at the end)
                carried_dist = d;
                continue;
            }
        }
        carried_len = 0;
        if (m >= 2) {
            // Only a longer match at the next position changes anything.
            int32_t d2 = 0;
            int32_t m2 = pass_match_longer(&searches, i + 1, &d2, m);
            if (m2 > m) {
                m = 0;
                carried_len = m2;
                carried_dist = d2;
            }
        }
        last_start = i;
        if (m == 0) {
            bits_put(&bits, data[i] | 0x100u, 9); // flag 1 and the byte
            i += 1;
        } else {
            i += m;
            put_match(&bits, m, d);
        }
    }
    bits_give_back(bs, &bits);
    match_index_release(&index);
    flush_bits_one(bs);
    return end;
}

} // namespace vandrel
