// mo7k encoder: token pass, parameter search, then the emission of header and body.
//
// Nothing is written while the encoder searches. The search gives the body's exact length
// in bits, so the stream's size is known before its first bit and a stream that would not
// fit the output area is refused without writing any of it.
#include "mo7k/mo7k_compress.h"

#include <cstdlib>

#include "bits/bit_stream.h"
#include "entry/buffers.h"
#include "entry/byte_order.h"
#include "entry/convert.h"
#include "entry/threads.h"
#include "match/match_finder.h"
#include "match/token_pass.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_format.h"
#include "mo7k/mo7k_search_sums.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

constexpr int32_t max_body_parts = max_segments;

// Inputs from which the token list may fill a 2 MiB block at least half (see mo7k_encode).
constexpr size_t large_token_input = size_t{1} << 20;

// A code of up to 64 bits and its bit count, as the emission holds it until it is written.
struct held_code {
    uint64_t code;
    uint64_t count;
};

// The code of one long match, its distance then its length - len_bias, as one number of
// codes[0].count bits (the two apart, in codes[0] and codes[1], when together they pass 64
// bits). Returns the number of codes: 1 or 2. None is empty: a distance no width holds has no
// bits, but its length's code has at least one, and the two apart pass 64 bits.
static inline int32_t match_code(const distance_code_table& dcodes, const uint32_t* lcodes,
                                 int32_t len_variant, int32_t coded_length, int32_t distance,
                                 held_code* codes) {
    int32_t dbits = 0;
    uint64_t dcode = table_distance_code(dcodes, distance, &dbits);
    uint64_t lcode = 0;
    int32_t lbits = 0;
    if (coded_length < 256) {
        uint32_t e = lcodes[coded_length];
        lcode = e >> 8;
        lbits = static_cast<int32_t>(e & 0xFF);
    } else {
        lcode = gamma_code(len_variant == 0 ? coded_length : coded_length - 1, &lbits);
    }
    if (dbits + lbits <= 64) {
        codes[0] = {(dcode << lbits) | lcode, uint64_t(dbits + lbits)}; // lbits is at most 61
        return 1;
    }
    codes[0] = {dcode, uint64_t(dbits)};
    codes[1] = {lcode, uint64_t(lbits)};
    return 2;
}

// The runs from the record at r (the start of a literal run; x the data position of its first
// byte) up to stop (a literal run's start too) or to the end record.
static void emit_runs(bit_accumulator* bits_at, const uint8_t* data, int32_t x, const uint8_t* r,
                      const uint8_t* stop, mo7k_params params, uint32_t dist_mask) {
    // The accumulator as a local whose address stays here: it lives in registers, where through
    // the pointer every store of output bytes would make the compiler reload it.
    bit_accumulator acc = *bits_at;
    bit_accumulator* bits = &acc;
    const int32_t lit_run_limit = run_count_limits[params.run_param & 3];
    const int32_t match_run_limit = run_count_limits[params.run_param >> 2];
    const int32_t len_bias = params.len_bias;
    const int32_t len_variant = params.len_variant;
    distance_code_table dcodes;
    build_distance_codes(&dcodes, dist_mask);
    const uint32_t* lcodes = length_codes.code[len_variant]; // lengths below 256
    // A match run's codes are made as its records are read, and held until its count is known
    // and written: one reading of each record. A run longer than the room goes on unheld.
    constexpr int32_t held_room = 256;
    held_code held[held_room + 2];
    const held_code* const held_full = held + held_room;
    token_record t;
    while (r != stop) {
        // A stretch stands for its literals' bytes, a short match (never wider than 3 bytes) for
        // the bytes it covers: the run is the next n data bytes as they stand.
        int32_t n = 0;
        for (;;) {
            r = skip_literals(r, &n);
            uint32_t k = *r;
            if (k == token_end || (k & 0x20) != 0 || r[1] > len_bias) break;
            n += r[1];
            r += (k & 0x40) != 0 ? 6 : 3;
        }
        if (n == 0) break; // the end record
        const uint8_t* lit = data + x;
        if (n <= 3 && x + n >= 4) {
            // Most runs: 1 to 3 bytes, their count (n - 1 zeros and a 1: every limit is at least
            // 4) and the bytes in one field, the bytes from the word that ends with them.
            const int32_t tail = 8 * n;
            const uint32_t w = load_be32(lit + n - 4) & (0xFFFFFFFFu >> (32 - tail));
            bits_put(bits, uint32_t{1} << tail | w, n + tail);
            x += n;
        } else {
            write_run_count_limit(bits, n, lit_run_limit);
            int32_t i = 0;
            for (; i + 4 <= n; i += 4) bits_put(bits, load_be32(lit + i), 32);
            if (i < n) { // the last 1 to 3 bytes in one field
                const int32_t tail = 8 * (n - i);
                uint32_t w = 0;
                if (x + n >= 4) { // the word that ends with them, the bytes before them cut off
                    w = load_be32(lit + n - 4) & (0xFFFFFFFFu >> (32 - tail));
                } else { // at the data's first bytes
                    w = lit[i];
                    if (i + 1 < n) w = w << 8 | lit[i + 1];
                    if (i + 2 < n) w = w << 8 | lit[i + 2];
                }
                bits_put(bits, w, tail);
            }
            x += n;
        }
        int32_t m = 0;
        held_code* h = held; // past the codes held
        while (h < held_full) {
            // The match records read in place: the end record and stretches end the run.
            uint32_t k = *r;
            if (k == token_end || is_literal_record(k)) break;
            int32_t length = 0, distance = 0;
            const uint8_t* f = read_match_fields(r, k, &length, &distance);
            if (length <= len_bias) break;
            h += match_code(dcodes, lcodes, len_variant, length - len_bias, distance, h);
            ++m;
            x += length;
            r = f;
        }
        if (m == 0) break; // the end record
        int32_t more = 0;
        if (h >= held_full && measure_run(r, len_bias, &more) != run_match) more = 0;
        const int32_t count = m + more;
        const held_code* c = held;
        const int32_t first_bits = count + static_cast<int32_t>(held[0].count);
        if (count <= match_run_limit && first_bits <= 64) {
            // The count (count - 1 zeros and a 1) and the first code in one field.
            bits_put_long(bits, uint64_t{1} << held[0].count | held[0].code, first_bits);
            ++c;
        } else {
            write_run_count_limit(bits, count, match_run_limit);
        }
        for (; c != h; ++c) bits_put_long(bits, c->code, static_cast<int32_t>(c->count));
        for (int32_t k = 0; k < more; ++k) {
            r = read_token(r, &t);
            held_code codes[2];
            int32_t c =
                match_code(dcodes, lcodes, len_variant, t.length - len_bias, t.distance, codes);
            for (int32_t j = 0; j < c; ++j)
                bits_put_long(bits, codes[j].code, static_cast<int32_t>(codes[j].count));
            x += t.length;
        }
    }
    *bits_at = acc;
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
    uint8_t* tokens;
    mo7k_params params;
    uint32_t dist_mask;
    bit_state head; // the stream after its header
    placed_part* parts;
    // When not null, the list is still in these pieces: each part closes its records with a
    // record of its own (a literal record, which is what the next part begins with, or the end
    // record), so that no byte is written by one thread and read by another. Mostly a part's
    // records past its first piece (the carrying-on, the next range's up to its cut) are put
    // behind that piece, in its range's room, and the part is written from there: memory the
    // pass has touched already. Otherwise the part copies its records out of them into tokens,
    // part k shifted k bytes up.
    token_pieces* pieces;
    const int32_t* order; // the parts in the order the threads take them
};

// A part written in its place (bits_take_at); its tail is ORed in once all are done.
void emit_placed_part(void* context, int32_t task) {
    auto* pb = static_cast<placed_body*>(context);
    const int32_t k = pb->order[task];
    placed_part* p = &pb->parts[k];
    bit_accumulator bits = k == 0 ? bits_take(&pb->head) : bits_take_at(pb->head.buf, p->first_bit);
    const uint8_t* first = pb->tokens + p->from.offset;
    const uint8_t* stop = p->to.offset < 0 ? nullptr : pb->tokens + p->to.offset;
    if (pb->pieces != nullptr) {
        const int32_t size = pb->pieces->offsets[pb->pieces->count];
        const int32_t to = p->to.offset < 0 ? size : p->to.offset;
        uint8_t* run = token_pieces_run_in_place(pb->pieces, p->from.offset, to);
        if (run == nullptr) {
            uint8_t* records = pb->tokens + k;
            copy_list_bytes(pb->pieces, p->from.offset, to, records);
            run = records + p->from.offset;
        }
        run[to - p->from.offset] = p->to.offset < 0 ? token_end : token_literal;
        first = run;
        if (stop != nullptr) stop = run + (to - p->from.offset);
    }
    emit_runs(&bits, pb->data, p->from.position, first, stop, pb->params, pb->dist_mask);
    p->end_bit = bits_store_part(&bits, &p->tail, &p->last);
}

} // namespace

// The emission with the body's parts written at once straight into their places in the output
// area, each part's length in bits known from the search (part_bits): the same bits as
// mo7k_emit.
// With pieces, the list is still in them (see placed_body) and tokens has room for it and
// n bytes more.
static void mo7k_emit_placed(bit_state* bs, const uint8_t* data, uint8_t* tokens,
                             mo7k_params params, uint32_t dist_mask, const token_cut* cuts,
                             int32_t n, const int64_t* part_bits, int32_t threads,
                             token_pieces* pieces, worker_crew* crew) {
    placed_part parts[max_body_parts];
    put_header(bs, params, dist_mask);
    int64_t at = 8 * int64_t{bs->pos} + (8 - bs->bits_left);
    for (int32_t k = 0; k < n; ++k) {
        parts[k].from = cuts[k];
        parts[k].to = k + 1 < n ? cuts[k + 1] : token_cut{-1, 0};
        parts[k].first_bit = at;
        at += part_bits[k];
    }
    // The longest parts first: the threads take them in this order, so a long part taken
    // last does not keep the others waiting. (Where each is written does not depend on it.)
    int32_t order[max_body_parts];
    for (int32_t k = 0; k < n; ++k) {
        int32_t j = k;
        for (; j > 0 && part_bits[order[j - 1]] < part_bits[k]; --j) order[j] = order[j - 1];
        order[j] = k;
    }
    placed_body pb{data, tokens, params, dist_mask, *bs, parts, pieces, order};
    crew_run(crew, n, threads, emit_placed_part, &pb);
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

// Input bytes a range's parse goes on from its start before its part of the search's sums
// may begin: the parse of the range before has mostly met it by then, so from there on its
// records are the true list's.
constexpr int32_t gather_lead = 2048;

// The search's sums that one range's parse gathers as it writes its records. They begin at
// its first cut (a literal record after a match of 4 bytes or more) at least gather_lead bytes
// on, or at the list's first record for the range that begins the data.
struct range_sums {
    bool seen;       // a stretch of its records has come
    bool started;    // gathering, from cut on
    bool after_long; // the last record passed was a match of 4 bytes or more
    int32_t lead_to; // no cut before this position
    int32_t pos;     // where the next record begins, until started
    const uint8_t* cut;
    int32_t cut_position;
    run_gatherer gather;
    search_sums sums;
};

struct pass_sums {
    range_sums* ranges;
    int32_t start;
};

// The records [r, to) followed into g's sums.
void gather_stretch(run_gatherer* g_at, const uint8_t* r, const uint8_t* to) {
    run_gatherer local = *g_at; // in registers while the records are read
    run_gatherer* g = &local;
    token_record t;
    while (r < to) {
        if (is_literal_record(*r)) {
            int32_t n = 0;
            r = skip_literals_before(r, to, &n);
            gather_literals(g, n);
            continue;
        }
        r = read_token(r, &t);
        gather_match(g, t.length, t.distance);
    }
    *g_at = local;
}

// The parallel pass's watch: range k's parse wrote the records [r, to), the first at x.
void gather_range_records(void* context, int32_t k, const uint8_t* r, const uint8_t* to,
                          int32_t x) {
    auto* ps = static_cast<pass_sums*>(context);
    range_sums* s = &ps->ranges[k];
    if (!s->seen) {
        s->seen = true;
        s->pos = x;
        s->lead_to = x == ps->start ? x : x + gather_lead;
        s->gather = gather_start(&s->sums);
    }
    if (!s->started) {
        token_record t;
        for (;;) {
            if (r == to) return;
            if (s->pos == ps->start ||
                (is_literal_record(*r) && s->after_long && s->pos >= s->lead_to))
                break;
            r = read_token(r, &t);
            s->after_long = t.kind != token_literal && t.length >= 4;
            s->pos += t.length;
        }
        s->started = true;
        s->cut = r;
        s->cut_position = s->pos;
    }
    gather_stretch(&s->gather, r, to);
}

// Once range k's sums have begun, its parse follows its records into them as it writes them.
run_gatherer* range_gatherer(void* context, int32_t k) {
    range_sums* s = &static_cast<pass_sums*>(context)->ranges[k];
    return s->started ? &s->gather : nullptr;
}

inline bool holds(const token_piece* q, const uint8_t* p) {
    auto at = reinterpret_cast<uintptr_t>(p);
    return at >= reinterpret_cast<uintptr_t>(q->records) &&
           at < reinterpret_cast<uintptr_t>(q->end);
}

// The parts of the stitched list whose sums the ranges gathered: part k from cuts[k] on, its
// sums in *part_sums[k]. A range met only at or past its cut (its sums would count records the
// true list does not have, or its cut follow a record of another parse) has no part of its
// own: its records go to the part before, walked
// here, as do the records of each range from its meeting up to its cut. Returns the number of
// parts, or 0 when the first range's sums do not begin the list.
int32_t parts_from_range_sums(const token_pieces* tp, range_sums* ranges, token_cut* cuts,
                              search_sums** part_sums) {
    const token_piece* pieces = tp->pieces;
    if (tp->count == 0) return 0;
    range_sums* first = &ranges[pieces[0].range];
    if (!first->started || first->cut != pieces[0].records) return 0;
    cuts[0] = {0, pieces[0].position};
    part_sums[0] = &first->sums;
    int32_t parts = 1;
    run_gatherer* g = &first->gather;
    int32_t j = 1;
    while (j < tp->count && !pieces[j].opens_range) ++j;
    while (j < tp->count) {
        int32_t next = j + 1;
        while (next < tp->count && !pieces[next].opens_range) ++next;
        range_sums* s = &ranges[pieces[j].range];
        // The cut must lie past the meeting: a run ends before it only by the record before
        // it, which from the meeting on is the range's own; at the meeting itself that record
        // is the carrying-on's (met there, a literal run may go on across it).
        const uint8_t* cut = s->started && s->cut_position > pieces[j].position ? s->cut : nullptr;
        bool found = false;
        for (int32_t q = j; q < next && !found; ++q) {
            const token_piece* piece = &pieces[q];
            if (cut != nullptr && holds(piece, cut)) {
                gather_stretch(g, piece->records, cut);
                cuts[parts] = {tp->offsets[q] + static_cast<int32_t>(cut - piece->records),
                               s->cut_position};
                found = true;
            } else {
                gather_stretch(g, piece->records, piece->end);
            }
        }
        if (cut != nullptr && !found) return 0; // cannot be: the cut lies in its records
        if (found) {
            gather_finish(g);
            part_sums[parts++] = &s->sums;
            g = &s->gather;
        }
        j = next;
    }
    gather_finish(g);
    return parts;
}

// The token list's buffer, from conversion_buffer_alloc when large, else from the heap.
void free_token_buffer(uint8_t* tokens, bool large) {
    if (large)
        conversion_buffer_free(tokens);
    else
        std::free(tokens);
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
    // The room the token list can need, 3 bytes an input byte and 4 more. A small input's list
    // comes from the heap. A large one fills megabytes of fresh memory: its buffer is aligned
    // for huge pages, and the blocks that a list as long as the input would fill (most lists
    // are shorter) are advised for them, a fault per 2 MiB instead of one per 4 KiB.
    size_t input = end > start ? static_cast<size_t>(end - start) : 0;
    size_t room = 3 * input + 4 + max_body_parts; // with a byte for each part (placed_body)
    const bool large = input >= large_token_input;
    uint8_t* tokens =
        large ? conversion_buffer_alloc(room) : static_cast<uint8_t*>(std::malloc(room));
    if (tokens == nullptr) {
        *status = status_no_memory;
        return end;
    }
    if (large) conversion_buffer_expect(tokens, room, input);
    token_cut cuts[max_body_parts];
    int32_t cut_count = 0;
    search_sums sums_store; // 10 KiB
    search_sums* sums = nullptr;
    // On several threads the token pass leaves its list in pieces; each part of the search puts
    // its own records in place in the list before it walks them.
    token_pieces tp{};
    // Each range's parse gathers the search's sums of its records as it writes them; the parts
    // that begin at the ranges' cuts then need no walk of their own.
    const int32_t segments = segment_count(threads, end - start);
    pass_sums range_gathering{nullptr, start};
    if (threads > 1)
        range_gathering.ranges =
            static_cast<range_sums*>(std::calloc(size_t(segments), sizeof(range_sums)));
    records_watch watch{gather_range_records, &range_gathering, range_gatherer};
    // The threads of the token pass serve the later rounds too.
    worker_crew crew{0, nullptr};
    if (threads > 1) crew_start(&crew, threads);
    bool in_pieces =
        threads > 1 &&
        build_token_pieces(weight, data, end, start, window, mo7k_match_limits, segments, threads,
                           &tp, meeting_bound, range_gathering.ranges != nullptr ? &watch : nullptr,
                           &crew);
    search_sums* part_sums[max_body_parts];
    int32_t gathered_parts =
        in_pieces && range_gathering.ranges != nullptr
            ? parts_from_range_sums(&tp, range_gathering.ranges, cuts, part_sums)
            : 0;
    if (gathered_parts >= 1) {
        int32_t body_bits = 0;
        uint32_t dist_mask = 0;
        int64_t part_bits[max_body_parts];
        mo7k_params params = search_parameters_from_parts(part_sums, gathered_parts, &body_bits,
                                                          &dist_mask, part_bits);
        std::free(range_gathering.ranges);
        int64_t sum = 0;
        bool placed = true;
        for (int32_t k = 0; k < gathered_parts; ++k) {
            placed = placed && part_bits[k] > 0;
            sum += part_bits[k];
        }
        placed = placed && sum == body_bits;
        int64_t stream_bits =
            9 * byte_chain_bytes(dist_mask) + mo7k_header_fields_bits + int64_t{body_bits};
        if ((stream_bits + 7) / 8 > capacity - int64_t{bs->pos}) {
            *status = status_too_large;
        } else {
            if (placed) {
                mo7k_emit_placed(bs, data, tokens, params, dist_mask, cuts, gathered_parts,
                                 part_bits, threads, &tp, &crew);
            } else {
                list_parts whole{&tp, cuts, 1, tokens};
                put_part_in_place(&whole, 0);
                mo7k_emit(bs, data, start, tokens, params, dist_mask);
            }
            flush_bits_zero(bs);
        }
        crew_stop(&crew);
        token_pieces_release(&tp);
        free_token_buffer(tokens, large);
        return end;
    }
    std::free(range_gathering.ranges);
    if (in_pieces) {
        for (int32_t k = 0; k < tp.count; ++k)
            if (tp.pieces[k].opens_range)
                cuts[cut_count++] = {tp.offsets[k], tp.pieces[k].position};
    } else {
        // One pass: the search's sums are gathered as the list is written.
        sums_store = search_sums{};
        sums = &sums_store;
        build_token_list_gathered(weight, data, end, start, window, tokens, sums);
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
        sums != nullptr ? search_parameters_from_sums(sums, &body_bits, &dist_mask)
        : parts > 1 ? search_parameters_split(tokens, cuts, parts, threads, &body_bits, &dist_mask,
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
            mo7k_emit_placed(bs, data, tokens, params, dist_mask, cuts, parts, part_bits, threads,
                             nullptr, &crew);
        else
            mo7k_emit(bs, data, start, tokens, params, dist_mask);
        flush_bits_zero(bs);
    }
    crew_stop(&crew);
    free_token_buffer(tokens, large);
    return end;
}

} // namespace vandrel
