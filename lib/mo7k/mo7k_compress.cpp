// mo7k encoder: token pass, parameter search, then the emission of header and body.
//
// Nothing is written while the encoder searches. The search gives the body's exact length
// in bits, so the stream's size is known before its first bit and a stream that would not
// fit the output area is refused without writing any of it.
#include "mo7k/mo7k_compress.h"

#include <cstdlib>

#include "bits/bit_stream.h"
#include "entry/convert.h"
#include "entry/threads.h"
#include "match/match_finder.h"
#include "match/token_pass.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_format.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

constexpr int32_t max_body_parts = max_segments;

// The runs from the record at r (the start of a literal run; x the data position of its first
// byte) up to stop (a literal run's start too) or to the end record.
static void emit_runs(bit_accumulator* bits, const uint8_t* data, int32_t x, const uint8_t* r,
                      const uint8_t* stop, mo7k_params params, uint32_t dist_mask) {
    int32_t lit_run_param = params.run_param & 3;
    int32_t match_run_param = params.run_param >> 2;
    int32_t len_bias = params.len_bias;
    token_record t;
    while (r != stop) {
        int32_t n = 0;
        // A literal stands for one byte, a short match for the bytes it covers: the run is
        // the next n data bytes as they stand, and its records need no second reading.
        if (measure_run(r, len_bias, &n, &r) == run_end) break;
        write_run_count(bits, n, lit_run_param);
        const uint8_t* lit = data + x;
        int32_t i = 0;
        for (; i + 4 <= n; i += 4)
            bits_put(bits,
                     uint32_t{lit[i]} << 24 | uint32_t{lit[i + 1]} << 16 |
                         uint32_t{lit[i + 2]} << 8 | lit[i + 3],
                     32);
        for (; i < n; ++i) bits_put(bits, lit[i], 8);
        x += n;
        int32_t m = 0;
        if (measure_run(r, len_bias, &m) == run_end) break;
        write_run_count(bits, m, match_run_param);
        for (int32_t k = 0; k < m; ++k) {
            r = read_token(r, &t);
            write_distance(bits, t.distance, dist_mask);
            if (params.len_variant == 0)
                write_gamma(bits, t.length - len_bias);
            else
                write_gamma_short(bits, t.length - len_bias);
            x += t.length;
        }
    }
}

static void put_header(bit_state* bs, mo7k_params params, uint32_t dist_mask) {
    put_byte_chain(bs, dist_mask);
    put_bits(bs, static_cast<uint32_t>(params.len_bias), 2);
    put_bits(bs, static_cast<uint32_t>(params.len_variant), 1);
    put_bits(bs, static_cast<uint32_t>(params.run_param & 3), 2);
    put_bits(bs, static_cast<uint32_t>(params.run_param >> 2), 2);
}

void mo7k_emit(bit_state* bs, const uint8_t* data, int32_t start, const uint8_t* tokens,
               mo7k_params params, uint32_t dist_mask) {
    put_header(bs, params, dist_mask);
    // The body goes through an accumulator held in registers.
    bit_accumulator bits = bits_take(bs);
    emit_runs(&bits, data, start, tokens, nullptr, params, dist_mask);
    bits_give_back(bs, &bits);
}

namespace {

// One part of a body written in its place: the runs from `from` up to `to` (to.offset -1: the
// end), whose first bit is bit `first_bit` of the output area.
struct placed_part {
    token_cut from, to;
    int64_t first_bit;
    uint8_t tail; // its bits in the byte the next part begins in, the rest 0
    uint8_t last; // the last 8 bits it wrote
    int64_t end_bit;
};

struct placed_body {
    const uint8_t* data;
    const uint8_t* tokens;
    mo7k_params params;
    uint32_t dist_mask;
    bit_state head; // the stream after its header
    placed_part* parts;
};

// A part written in its place (bits_take_at); its tail is ORed in once all are done.
void emit_placed_part(void* context, int32_t k) {
    auto* pb = static_cast<placed_body*>(context);
    placed_part* p = &pb->parts[k];
    bit_accumulator bits = k == 0 ? bits_take(&pb->head) : bits_take_at(pb->head.buf, p->first_bit);
    const uint8_t* stop = p->to.offset < 0 ? nullptr : pb->tokens + p->to.offset;
    emit_runs(&bits, pb->data, p->from.position, pb->tokens + p->from.offset, stop, pb->params,
              pb->dist_mask);
    p->end_bit = bits_store_part(&bits, &p->tail, &p->last);
}

} // namespace

// The emission with the body's parts written at once straight into their places in the output
// area, each part's length in bits known from the search (part_bits): the same bits as
// mo7k_emit.
static void mo7k_emit_placed(bit_state* bs, const uint8_t* data, const uint8_t* tokens,
                             mo7k_params params, uint32_t dist_mask, const token_cut* cuts,
                             int32_t n, const int64_t* part_bits, int32_t threads) {
    placed_part parts[max_body_parts];
    put_header(bs, params, dist_mask);
    int64_t at = 8 * int64_t{bs->pos} + (8 - bs->bits_left);
    for (int32_t k = 0; k < n; ++k) {
        parts[k].from = cuts[k];
        parts[k].to = k + 1 < n ? cuts[k + 1] : token_cut{-1, 0};
        parts[k].first_bit = at;
        at += part_bits[k];
    }
    placed_body pb{data, tokens, params, dist_mask, *bs, parts};
    run_tasks(n, threads, emit_placed_part, &pb);
    for (int32_t k = 1; k < n; ++k)
        if (parts[k].first_bit % 8 != 0) bs->buf[parts[k].first_bit / 8] |= parts[k - 1].tail;
    int64_t end_bit = parts[n - 1].end_bit;
    bs->pos = static_cast<int32_t>(end_bit / 8);
    bs->bits_left = static_cast<uint8_t>(8 - end_bit % 8);
    bs->cur = parts[n - 1].last;
}

namespace {

// The token list's parts from the cuts on, while the list is still in the pieces of the
// parallel token pass.
struct list_parts {
    const token_pieces* tp;
    const token_cut* cuts;
    int32_t count;
    uint8_t* tokens;
};

// Copies part k's records to their place in the list (the last part's with the end record).
void put_part_in_place(void* context, int32_t k) {
    auto* lp = static_cast<list_parts*>(context);
    const int32_t size = lp->tp->offsets[lp->tp->count];
    const int32_t from = k == 0 ? 0 : lp->cuts[k].offset;
    const int32_t to = k + 1 < lp->count ? lp->cuts[k + 1].offset : size;
    copy_list_bytes(lp->tp, from, to, lp->tokens);
    if (k + 1 == lp->count) lp->tokens[size] = token_end;
}

} // namespace

int32_t mo7k_encode(bit_state* bs, int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                    int32_t /*output_limit*/, int32_t window, int32_t capacity, int* status,
                    int32_t threads) {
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
    token_cut cuts[max_body_parts];
    int32_t cut_count = 0;
    // On several threads the token pass leaves its list in pieces; each part of the search puts
    // its own records in place in the list before it walks them.
    token_pieces tp{};
    bool in_pieces =
        threads > 1 && build_token_pieces(weight, data, end, start, window, mo7k_match_limits,
                                          segment_count(threads, end - start), threads, &tp);
    if (in_pieces) {
        for (int32_t k = 0; k < tp.count; ++k)
            if (tp.pieces[k].opens_range)
                cuts[cut_count++] = {tp.offsets[k], tp.pieces[k].position};
    } else {
        build_token_list(weight, data, end, start, window, tokens);
    }
    // The list's later passes split where a match run meets a literal run under every bias, in
    // a few parts per thread: each part of the parameter search tallies on its own.
    cut_count = thin_cuts(cuts, cut_count, later_parts_per_thread * threads, start, end);
    int32_t parts = 0;
    for (int32_t k = 0; k < cut_count; ++k) {
        token_cut c = cuts[k];
        if (k > 0 && !next_run_cut_in_pieces(&tp, &c)) break;
        if (parts > 0 && c.offset <= cuts[parts - 1].offset) continue;
        cuts[parts++] = c;
    }
    list_parts lp{&tp, cuts, parts, tokens};
    if (in_pieces && parts < 2) { // one part: the list copied together first
        lp.count = 1;
        put_part_in_place(&lp, 0);
    }
    int32_t body_bits = 0;
    uint32_t dist_mask = 0;
    int64_t part_bits[max_body_parts];
    mo7k_params params =
        parts > 1 ? search_parameters_split(tokens, cuts, parts, threads, &body_bits, &dist_mask,
                                            part_bits, put_part_in_place, &lp)
                  : search_parameters(tokens, &body_bits, &dist_mask);
    if (in_pieces) token_pieces_release(&tp);
    // The parts' places in the body, when the search gave them.
    bool placed = parts > 1;
    int64_t sum = 0;
    for (int32_t k = 0; placed && k < parts; ++k) {
        placed = part_bits[k] > 0;
        sum += part_bits[k];
    }
    placed = placed && sum == body_bits;

    int64_t stream_bits =
        9 * byte_chain_bytes(dist_mask) + mo7k_header_fields_bits + int64_t{body_bits};
    int64_t stream_bytes = (stream_bits + 7) / 8;
    if (stream_bytes > capacity - int64_t{bs->pos}) {
        *status = status_too_large;
    } else {
        if (placed)
            mo7k_emit_placed(bs, data, tokens, params, dist_mask, cuts, parts, part_bits, threads);
        else
            mo7k_emit(bs, data, start, tokens, params, dist_mask);
        flush_bits_zero(bs);
    }
    std::free(tokens);
    return end;
}

} // namespace vandrel
