// The token pass as a resumable parse, and its parallel form (see token_pass.h).
//
// Parallel pass over data[start, end), on `threads` workers:
//   1. the input is cut into one range per worker. A worker parses its range from its start
//      in steps, each step first claimed (the range's parse will reach at least this far) and
//      its records then made visible to the others.
//   2. a worker whose range is done takes the second half of what is left unclaimed of the
//      range with most left (while that half is at least handover_min bytes): the owner's range
//      ends there and the taker parses the new range from its start, with the window before it.
//      So a worker that started late or met harder data is relieved by the others, and a fresh
//      start, with its window and carrying-on, happens only where work was handed over.
//   3. each worker carries the parse of a finished range on past its end, token by token,
//      until it lands on a record start of the parse of a later range (it meets it), reaches the
//      end of the data, or passes the bound without meeting (unmet). Records of the later range
//      not yet visible cannot tell: the parse goes on, and the meeting is found further on
//      (parses that met stay together).
//   4. the calling thread stitches: the first range's records in full, then from the meeting
//      record on the records of the range met, and so on; after an unmet range it carries that
//      parse on itself until it meets a later one. The pieces are then copied at once, or a
//      span of them put together behind its first piece, in its range's free room, where it
//      is read (token_pieces_run_in_place).
// A range's records before the meeting belong to a parse that started where the true one
// does not run, and are dropped.
#include "match/token_pass.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "entry/buffers.h"
#include "entry/threads.h"
#include "mo7k/mo7k_search_sums.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

void token_parse_start(token_parse* p, int32_t weight, const uint8_t* data, int32_t end,
                       int32_t from, int32_t window, const match_limit_table& limits,
                       uint8_t* index_block) {
    // The index covers the whole buffer; its chains fill from the first search on, with the
    // window before that search only.
    if (index_block != nullptr)
        match_index_start_in(&p->index, data, end, index_block);
    else
        match_index_start(&p->index, data, end);
    match_pass_start(&p->searches, &p->index, weight, window, limits);
    p->data = data;
    p->end = end;
    p->window = window;
    p->weight = weight;
    p->limits = &limits;
    p->pos = from;
    p->literals_to = from;
    p->found_at = -1;
    p->found_length = 0;
    p->found_distance = 0;
}

void token_parse_restart(token_parse* p, int32_t from) {
    match_index_restart(&p->index);
    p->pos = from;
    p->literals_to = from;
    p->found_at = -1;
    p->found_length = 0;
    p->found_distance = 0;
}

void token_parse_release(token_parse* p) { match_index_release(&p->index); }

namespace {
// The parse, its records followed into gather_at's sums when gathering.
template <bool gathering>
uint8_t* parse_tokens_into(token_parse* p, uint8_t* w, int32_t stop, run_gatherer* gather_at) {
    // A local gatherer, so that its counts stay in registers across the record stores.
    run_gatherer g{};
    run_gatherer* gather = &g;
    if constexpr (gathering) g = *gather_at;
    const int32_t end = p->end;
    if (stop > end) stop = end;
    int32_t i = p->pos;
    // The stretch record the last literals went into: only this call's records may grow, as
    // earlier ones may already be read by other threads.
    uint8_t* open = nullptr;
    while (i < stop) {
        if (i < p->literals_to) { // a stretch already known to find nothing
            int32_t to = p->literals_to < stop ? p->literals_to : stop;
            if constexpr (gathering) gather_literals(gather, to - i);
            w = put_literals(w, &open, to - i);
            i = to;
            continue;
        }
        int32_t m = 0;
        int32_t d = 0;
        if (i == 0) {
            m = 0; // nothing lies before the first byte
        } else if (p->found_at == i) {
            m = p->found_length;
            d = p->found_distance;
        } else {
            m = pass_find_match(&p->searches, i, &d);
            if (m == 0) {
                // A literal, and so are the positions up to the next match.
                int32_t len = 0, dist = 0;
                int32_t at = pass_next_match(&p->searches, i + 1, &len, &dist);
                p->literals_to = at;
                p->found_at = at;
                p->found_length = len;
                p->found_distance = dist;
                if constexpr (gathering) gather_literals(gather, 1);
                w = put_literal(w, &open);
                ++i;
                continue;
            }
        }
        p->found_at = -1;
        if (m >= 2) {
            // Only a longer match at the next position changes anything.
            int32_t d2 = 0;
            int32_t m2 = pass_match_longer(&p->searches, i + 1, &d2, m);
            if (m2 > m) {
                p->found_at = i + 1;
                p->found_length = m2;
                p->found_distance = d2;
                m = 0;
            }
        }
        if (m == 0) {
            if constexpr (gathering) gather_literals(gather, 1);
            w = put_literal(w, &open);
            ++i;
        } else {
            if constexpr (gathering) gather_match(gather, m, d);
            w = put_match_record(w, m, d);
            open = nullptr;
            i += m;
        }
    }
    p->pos = i;
    if constexpr (gathering) *gather_at = g;
    return w;
}
} // namespace

uint8_t* parse_tokens(token_parse* p, uint8_t* w, int32_t stop) {
    return parse_tokens_into<false>(p, w, stop, nullptr);
}

namespace {

// Bytes of input covered by the record at r.
inline int32_t record_length(const uint8_t** r) {
    token_record t;
    *r = read_token(*r, &t);
    return t.length;
}

// A range's parse is claimed and made visible in steps of this many bytes.
constexpr int32_t parse_step = 8192;

// A range's claimed end (low half) and its limit (high half), changed together: the owner
// raises the first, a worker taking over the rest lowers the second, never below the first.
inline uint64_t span_of(int32_t claimed, int32_t limit) {
    return uint64_t(uint32_t(limit)) << 32 | uint32_t(claimed);
}
inline int32_t claimed_of(uint64_t span) { return int32_t(uint32_t(span)); }
inline int32_t limit_of(uint64_t span) { return int32_t(uint32_t(span >> 32)); }

struct range {
    std::atomic<bool> ready; // set once from, records and span are
    int32_t from;
    uint8_t* records; // its records up to its end; the first begins at from
    uint8_t* carried; // the records of its carrying-on
    std::atomic<uint64_t> span;
    std::atomic<uint8_t*> published; // the end of the records visible to the others
    // Set by its owner, read after the join: where it ended (`to`), the ends of its records
    // and of those of the carrying-on, and where the parse stood after them.
    int32_t to;
    int32_t records_to; // the position after its records, where its carrying-on begins
    uint8_t* written;
    uint8_t* carried_end;
    int32_t end_pos;
    // The carrying-on's outcome: the parse met range met_range's records at met_record
    // (position walk_at), reached the end of the data, or neither (unmet).
    int32_t met_range; // -1: not met
    const uint8_t* met_record;
    bool reached_end;
    // Where the meeting walk stands: a record of range walk_range (-1: the range that begins
    // at walk_from, not yet looked up; nullptr record: not yet read) and its position.
    int32_t walk_range;
    int32_t walk_from;
    const uint8_t* walk_record;
    int32_t walk_at;
};

struct pass {
    range* ranges;
    int32_t capacity;
    std::atomic<int32_t> used; // slots handed out
    std::atomic<int32_t> next_initial;
    int32_t initial;
    int32_t end;
    int32_t bound;
    int32_t smallest;     // no range taken over is shorter
    uint8_t* carry_arena; // records_room(0, bound) bytes for each slot's carrying-on
    int32_t weight;
    const uint8_t* data;
    int32_t window;
    const match_limit_table* limits;
    const records_watch* watch; // or nullptr
    kept_index* kept;           // per task, where its worker's index is kept (or nullptr)
    uint8_t* index_blocks;      // per task, index_stride bytes for its worker's index
    size_t index_stride;
};

// Parses from p->pos up to stop, appending at w, and shows the new records to the watch.
uint8_t* parse_watched(pass* ps, int32_t k, token_parse* p, uint8_t* w, int32_t stop) {
    int32_t at = p->pos;
    uint8_t* to = parse_tokens(p, w, stop);
    if (ps->watch != nullptr && to != w) ps->watch->seen(ps->watch->context, k, w, to, at);
    return to;
}

// The records of a range take at most 3 bytes per byte of it, and its last record, which may
// reach past its end, up to straddle_room more.
constexpr size_t straddle_room = 16;
// Room for the carrying-on: as much for the bytes up to the bound.
inline size_t carry_room(int32_t bound) {
    return 3 * size_t(bound < 0 ? 0 : bound) + straddle_room;
}

// The range that begins at position at, or -1 when none is visible (yet).
int32_t range_at(pass* ps, int32_t at) {
    int32_t used = ps->used.load(std::memory_order_acquire);
    if (used > ps->capacity) used = ps->capacity;
    for (int32_t k = 0; k < used; ++k) {
        range* r = &ps->ranges[k];
        if (r->ready.load(std::memory_order_acquire) && r->from == at) return k;
    }
    return -1;
}

enum meeting { not_met, met, not_known };

// Whether position x, where the parse of range s lands, begins a token of a later range's
// parse; not_known while the records that would tell are not visible. Walks forward from the
// walk position of s (x never decreases between calls).
meeting meets(pass* ps, range* s, int32_t x) {
    for (;;) {
        if (s->walk_range < 0) {
            if (s->walk_from >= ps->end) return not_met;
            s->walk_range = range_at(ps, s->walk_from);
            if (s->walk_range < 0) return not_known;
            s->walk_record = nullptr;
        }
        range* t = &ps->ranges[s->walk_range];
        int32_t limit = limit_of(t->span.load(std::memory_order_acquire));
        if (x >= limit) { // the limit only falls: x lies in a later range
            s->walk_range = -1;
            s->walk_from = limit;
            continue;
        }
        if (s->walk_record == nullptr) {
            s->walk_record = t->records;
            s->walk_at = t->from;
        }
        // The visible records all begin below the claimed end, which stays below the limit.
        const uint8_t* visible = t->published.load(std::memory_order_acquire);
        while (s->walk_at < x && s->walk_record < visible)
            s->walk_at += record_length(&s->walk_record);
        if (s->walk_at < x) return not_known;
        if (s->walk_at != x) return not_met;
        s->met_range = s->walk_range;
        s->met_record = s->walk_record;
        return met;
    }
}

// Parses range k with p (started at its from) to its end, then carries the parse on.
void parse_range(pass* ps, token_parse* p, int32_t k) {
    range* s = &ps->ranges[k];
    uint8_t* w = s->records;
    int32_t limit;
    for (;;) {
        uint64_t span = s->span.load(std::memory_order_acquire);
        int32_t claimed = claimed_of(span);
        limit = limit_of(span);
        if (claimed >= limit) break;
        int32_t stop = limit - claimed > parse_step ? claimed + parse_step : limit;
        if (!s->span.compare_exchange_weak(span, span_of(stop, limit), std::memory_order_acq_rel))
            continue;
        uint8_t* from = w;
        int32_t at = p->pos;
        run_gatherer* g = ps->watch != nullptr && ps->watch->gatherer != nullptr
                              ? ps->watch->gatherer(ps->watch->context, k)
                              : nullptr;
        if (g != nullptr) {
            w = parse_tokens_into<true>(p, w, stop, g);
            s->published.store(w, std::memory_order_release);
            continue;
        }
        w = parse_tokens(p, w, stop);
        s->published.store(w, std::memory_order_release);
        if (ps->watch != nullptr && w != from) ps->watch->seen(ps->watch->context, k, from, w, at);
    }
    s->to = limit;
    s->records_to = p->pos;
    s->written = w;
    w = s->carried;
    s->walk_range = -1;
    s->walk_from = limit;
    for (;;) {
        int32_t x = p->pos;
        if (x >= ps->end) {
            s->reached_end = true;
            break;
        }
        if (meets(ps, s, x) == met) break;
        if (x - limit >= ps->bound) break; // unmet: left to the stitching
        w = parse_watched(ps, k, p, w, x + 1);
    }
    s->carried_end = w;
    s->end_pos = p->pos;
}

// Takes over the second half of the unclaimed rest of the range with most left, as a new
// range. Returns its slot, or -1 when no rest is long enough or no slot is left.
int32_t take_over(pass* ps) {
    int32_t slot = -1;
    for (;;) {
        int32_t best = -1;
        int32_t best_left = 0;
        int32_t used = ps->used.load(std::memory_order_acquire);
        if (used > ps->capacity) used = ps->capacity;
        for (int32_t k = 0; k < used; ++k) {
            range* r = &ps->ranges[k];
            if (!r->ready.load(std::memory_order_acquire)) continue;
            uint64_t span = r->span.load(std::memory_order_relaxed);
            int32_t left = limit_of(span) - claimed_of(span);
            if (left > best_left) {
                best = k;
                best_left = left;
            }
        }
        if (best < 0 || best_left / 2 < ps->smallest) return -1;
        if (slot < 0) {
            slot = ps->used.fetch_add(1, std::memory_order_acq_rel);
            if (slot >= ps->capacity) return -1;
        }
        range* v = &ps->ranges[best];
        uint64_t span = v->span.load(std::memory_order_acquire);
        int32_t claimed = claimed_of(span);
        int32_t limit = limit_of(span);
        int32_t cut = claimed + (limit - claimed) / 2;
        // Both ranges keep at least a byte: a range cut down to nothing before its owner
        // claimed any would begin where the new one does, and the meeting walks, which go from
        // range to range by where each begins, would find it again and again.
        if (limit - cut < ps->smallest || cut <= claimed) continue;
        if (!v->span.compare_exchange_strong(span, span_of(claimed, cut),
                                             std::memory_order_acq_rel))
            continue;
        // The new range's records go where the owner's would have gone, past the most the
        // owner can now write: every hand-over within a range's room costs straddle_room.
        range* r = &ps->ranges[slot];
        r->from = cut;
        r->records = v->records + 3 * size_t(cut - v->from) + straddle_room;
        r->carried = ps->carry_arena + size_t(slot) * carry_room(ps->bound);
        r->span.store(span_of(cut, limit), std::memory_order_relaxed);
        r->published.store(r->records, std::memory_order_relaxed);
        r->ready.store(true, std::memory_order_release);
        return slot;
    }
}

// One worker: the initial ranges not yet taken, then ranges taken over from the others.
void work_ranges(void* context, int32_t task) {
    auto* ps = static_cast<pass*>(context);
    token_parse p;
    bool have_index = false;
    for (;;) {
        int32_t k = ps->next_initial.fetch_add(1, std::memory_order_relaxed);
        if (k >= ps->initial) k = take_over(ps);
        if (k < 0) break;
        if (!have_index)
            token_parse_start(&p, ps->weight, ps->data, ps->end, ps->ranges[k].from, ps->window,
                              *ps->limits, ps->index_blocks + size_t(task) * ps->index_stride);
        else
            token_parse_restart(&p, ps->ranges[k].from);
        have_index = true;
        parse_range(ps, &p, k);
    }
    if (!have_index) return;
    if (ps->kept != nullptr)
        ps->kept[task].index = p.index; // released with the pieces
    else
        token_parse_release(&p);
}

struct piece_copy {
    const token_pieces* tp;
    uint8_t* list;
};

void copy_piece(void* context, int32_t k) {
    auto* c = static_cast<const piece_copy*>(context);
    const token_piece* q = &c->tp->pieces[k];
    std::memcpy(c->list + c->tp->offsets[k], q->records, static_cast<size_t>(q->end - q->records));
}

// The piece whose records hold list offset `offset` (the first of them when some are empty; the
// count when offset is the list's size).
int32_t piece_at(const token_pieces* tp, int32_t offset) {
    int32_t lo = 0, hi = tp->count; // offsets[lo] <= offset < offsets[hi], as far as known
    while (hi - lo > 1) {
        int32_t mid = (lo + hi) / 2;
        if (tp->offsets[mid] <= offset)
            lo = mid;
        else
            hi = mid;
    }
    while (lo < tp->count && tp->offsets[lo + 1] <= offset) ++lo; // past empty pieces
    return offset >= tp->offsets[tp->count] ? tp->count : lo;
}

} // namespace

int32_t segment_count(int32_t threads, int32_t n) {
    int32_t s = n / segment_min_input;
    if (s < threads) s = threads;
    return s > max_segments ? max_segments : s;
}

int32_t thin_cuts(token_cut* cuts, int32_t count, int32_t parts, int32_t start, int32_t end) {
    if (count <= parts) return count;
    int32_t kept = 1;
    for (int32_t k = 1; k < count && kept < parts; ++k) {
        int64_t aim = start + int64_t{end - start} * kept / parts;
        if (cuts[k].position >= aim) cuts[kept++] = cuts[k];
    }
    return kept;
}

void copy_list_bytes(const token_pieces* tp, int32_t from, int32_t to, uint8_t* list) {
    for (int32_t k = piece_at(tp, from); k < tp->count && from < to; ++k) {
        int32_t piece_to = tp->offsets[k + 1] < to ? tp->offsets[k + 1] : to;
        if (piece_to <= from) continue;
        std::memcpy(list + from, tp->pieces[k].records + (from - tp->offsets[k]),
                    static_cast<size_t>(piece_to - from));
        from = piece_to;
    }
}

uint8_t* token_pieces_run_in_place(token_pieces* tp, int32_t from, int32_t to) {
    const int32_t j = piece_at(tp, from);
    if (j >= tp->count || to < tp->offsets[j + 1]) return nullptr;
    const token_piece* q = &tp->pieces[j];
    if (q->room_end - q->end < ptrdiff_t{to - tp->offsets[j + 1]} + 1) return nullptr;
    // The pieces' memory is the pass's own (the arena), written through here alone.
    uint8_t* w = const_cast<uint8_t*>(q->end);
    for (int32_t k = j + 1; k < tp->count && tp->offsets[k] < to; ++k) {
        const int32_t piece_to = tp->offsets[k + 1] < to ? tp->offsets[k + 1] : to;
        std::memcpy(w, tp->pieces[k].records, static_cast<size_t>(piece_to - tp->offsets[k]));
        w += piece_to - tp->offsets[k];
    }
    return const_cast<uint8_t*>(q->records) + (from - tp->offsets[j]);
}

bool next_run_cut_in_pieces(const token_pieces* tp, token_cut* cut) {
    int32_t k = piece_at(tp, cut->offset);
    if (k >= tp->count) return false;
    const uint8_t* r = tp->pieces[k].records + (cut->offset - tp->offsets[k]);
    int32_t x = cut->position;
    bool after_long = false;
    token_record t;
    for (;;) {
        while (r == tp->pieces[k].end) {
            if (++k == tp->count) return false;
            r = tp->pieces[k].records;
        }
        const uint8_t* next = read_token(r, &t);
        if (t.kind == token_literal && after_long) {
            cut->offset = tp->offsets[k] + static_cast<int32_t>(r - tp->pieces[k].records);
            cut->position = x;
            return true;
        }
        after_long = t.kind != token_literal && t.length >= 4;
        x += t.length;
        r = next;
    }
}

bool next_run_cut(const uint8_t* tokens, token_cut* cut) {
    const uint8_t* r = tokens + cut->offset;
    int32_t x = cut->position;
    bool after_long = false;
    token_record t;
    for (;;) {
        const uint8_t* next = read_token(r, &t);
        if (t.kind == token_end) return false;
        if (t.kind == token_literal && after_long) {
            cut->offset = static_cast<int32_t>(r - tokens);
            cut->position = x;
            return true;
        }
        after_long = t.kind != token_literal && t.length >= 4;
        x += t.length;
        r = next;
    }
}

void token_pieces_release(token_pieces* tp) {
    for (int32_t k = 0; tp->sequential != nullptr && k < tp->segments; ++k)
        std::free(tp->sequential[k]);
    std::free(tp->sequential);
    std::free(tp->pieces);
    std::free(tp->offsets);
    for (int32_t k = 0; k < tp->kept_count; ++k) match_index_release(&tp->kept[k].index);
    std::free(tp->kept);
    conversion_buffer_free(tp->arena); // the indexes' memory with the records
    tp->kept = nullptr;
    tp->kept_count = 0;
    tp->offsets = nullptr;
    tp->sequential = nullptr;
    tp->arena = nullptr;
    tp->pieces = nullptr;
    tp->count = 0;
}

bool build_token_pieces(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                        int32_t window, const match_limit_table& limits, int32_t segments,
                        int32_t threads, token_pieces* out, int32_t bound,
                        const records_watch* watch, worker_crew* crew, bool keep_indexes) {
    int32_t n = end - start;
    if (segments < 1) segments = 1;
    if (segments > n) segments = n < 1 ? 1 : n;
    if (threads < 1) threads = 1;
    int32_t initial = threads < segments ? threads : segments;
    *out = token_pieces{};
    out->segments = segments;
    range* ranges = new (std::nothrow) range[static_cast<size_t>(segments)]();
    // Every range adds at most three pieces: its own records, its carrying-on's and the
    // sequential carrying-on's.
    out->pieces = static_cast<token_piece*>(
        std::malloc(3 * static_cast<size_t>(segments) * sizeof(token_piece)));
    out->offsets = static_cast<int32_t*>(
        std::malloc((3 * static_cast<size_t>(segments) + 1) * sizeof(int32_t)));
    out->sequential =
        static_cast<uint8_t**>(std::calloc(static_cast<size_t>(segments), sizeof(uint8_t*)));
    // One block: the workers' indexes side by side, then the initial ranges' rooms, each with
    // straddle_room for every hand-over, and the carrying-on's room of every slot. Packed so,
    // four indexes (1.27 MiB each) fill three huge pages instead of four, the last one's rest
    // taking the first range's first records; and the call maps, advises and releases them all
    // at once, before and after the round. Each such change of the address space made while
    // the other threads run interrupts every one of them (to flush their address
    // translations), as a block of its own per worker did four times.
    size_t index_stride = (match_index_block_size() + 63) & ~size_t{63};
    size_t indexes_size = size_t(initial) * index_stride;
    size_t handover_room = straddle_room * (size_t(segments) + 1);
    size_t arena_size = indexes_size + 3 * size_t(n) + size_t(initial) * handover_room +
                        size_t(segments) * carry_room(bound);
    out->arena = conversion_buffer_alloc(arena_size);
    // The indexes' pages are all touched: huge pages for them where the buffer is large enough
    // for a single index to take one (match_index_start's rule); the records keep small pages.
    if (out->arena != nullptr && end >= huge_index_input)
        conversion_buffer_expect(out->arena, arena_size, indexes_size);
    // Without room to keep the indexes they are released as usual.
    if (keep_indexes) {
        out->kept = static_cast<kept_index*>(std::calloc(size_t(initial), sizeof(kept_index)));
        if (out->kept != nullptr) out->kept_count = initial;
    }
    bool ok = ranges != nullptr && out->pieces != nullptr && out->offsets != nullptr &&
              out->sequential != nullptr && out->arena != nullptr;
    if (ok) {
        uint8_t* arena = out->arena + indexes_size;
        uint8_t* carry_arena = arena + 3 * size_t(n) + size_t(initial) * handover_room;
        pass ps{ranges,      segments, {initial}, {0},
                initial,     end,      bound,     handover_min(segments, n),
                carry_arena, weight,   data,      window,
                &limits,     watch,    out->kept, out->arena,
                index_stride};
        uint8_t* room = arena;
        for (int32_t k = 0; k < initial; ++k) {
            range* r = &ranges[k];
            r->from = start + static_cast<int32_t>(int64_t{n} * k / initial);
            int32_t to = start + static_cast<int32_t>(int64_t{n} * (k + 1) / initial);
            r->records = room;
            room += 3 * size_t(to - r->from) + handover_room;
            r->carried = carry_arena + size_t(k) * carry_room(bound);
            r->span.store(span_of(r->from, to), std::memory_order_relaxed);
            r->published.store(r->records, std::memory_order_relaxed);
            r->ready.store(true, std::memory_order_relaxed);
        }
        for (int32_t k = 0; k < segments; ++k) ranges[k].met_range = -1;
        crew_run(crew, initial, initial, work_ranges, &ps);

        // Stitching.
        int32_t k = 0;
        const uint8_t* r = ranges[0].records;
        int32_t at = start; // where r's record begins
        token_parse seq;
        bool have_seq = false;
        auto add_piece = [&](const uint8_t* from, const uint8_t* to, const uint8_t* room_end,
                             int32_t position, bool opens_range) {
            out->pieces[out->count++] = {from, to, room_end, position, opens_range, k};
        };
        // A range's room ends where the next range's records begin in the arena (the carrying-on's
        // rooms after the last): no other range writes below that.
        const int32_t used = ps.used.load() < segments ? ps.used.load() : segments;
        auto room_end = [&](const range* s) {
            const uint8_t* e = carry_arena;
            for (int32_t j = 0; j < used; ++j)
                if (ranges[j].ready.load() && ranges[j].records > s->records &&
                    ranges[j].records < e)
                    e = ranges[j].records;
            return e;
        };
        for (;;) {
            range* s = &ranges[k];
            add_piece(r, s->written, room_end(s), at, true);
            add_piece(s->carried, s->carried_end, s->carried_end, s->records_to, false);
            if (s->reached_end) break;
            if (s->met_range < 0) {
                // Unmet within the bound: this parse is the true one; go on with it here from
                // where it stopped (a parse started there makes the same tokens).
                uint8_t* w = static_cast<uint8_t*>(std::malloc(3 * size_t(end - s->end_pos) + 64));
                if (w == nullptr) {
                    ok = false;
                    break;
                }
                out->sequential[k] = w;
                if (!have_seq)
                    token_parse_start(&seq, weight, data, end, s->end_pos, window, limits);
                else
                    token_parse_restart(&seq, s->end_pos);
                have_seq = true;
                for (;;) {
                    int32_t x = seq.pos;
                    if (x >= end) {
                        s->reached_end = true;
                        break;
                    }
                    if (meets(&ps, s, x) == met) break;
                    w = parse_watched(&ps, k, &seq, w, x + 1);
                }
                add_piece(out->sequential[k], w, w, s->end_pos, false);
                if (s->reached_end) break;
            }
            r = s->met_record;
            at = s->walk_at;
            k = s->met_range;
        }
        if (have_seq) token_parse_release(&seq);
        int32_t at_offset = 0;
        for (int32_t j = 0; ok && j < out->count; ++j) {
            out->offsets[j] = at_offset;
            at_offset += static_cast<int32_t>(out->pieces[j].end - out->pieces[j].records);
        }
        if (ok) out->offsets[out->count] = at_offset;
    }
    delete[] ranges;
    if (!ok) token_pieces_release(out);
    return ok;
}

uint8_t* token_pieces_scratch(token_pieces* tp, size_t size) {
    size = (size + 63) & ~size_t{63};
    for (int32_t k = 0; k < tp->kept_count; ++k) {
        kept_index* x = &tp->kept[k];
        size_t room = 0;
        uint8_t* block = match_index_memory(&x->index, &room);
        // From the first 64-byte boundary in the block, past what is lent already.
        size_t skip = (64 - reinterpret_cast<uintptr_t>(block) % 64) % 64;
        if (block == nullptr || room < skip || room - skip - x->used < size) continue;
        uint8_t* p = block + skip + x->used;
        x->used += size;
        return p;
    }
    return nullptr;
}

void token_pieces_release_unlent(token_pieces* tp) {
    for (int32_t k = 0; k < tp->kept_count; ++k)
        if (tp->kept[k].used == 0) match_index_release(&tp->kept[k].index);
}

int32_t build_token_list_parallel(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                                  int32_t window, const match_limit_table& limits, int32_t segments,
                                  int32_t threads, uint8_t* tokens, int32_t bound, token_cut* cuts,
                                  int32_t* cut_count) {
    token_pieces tp;
    if (!build_token_pieces(weight, data, end, start, window, limits, segments, threads, &tp,
                            bound))
        return -1;
    int32_t cut_n = 0;
    for (int32_t k = 0; k < tp.count && cuts != nullptr; ++k)
        if (tp.pieces[k].opens_range) cuts[cut_n++] = {tp.offsets[k], tp.pieces[k].position};
    piece_copy c{&tp, tokens};
    run_tasks(tp.count, threads < 1 ? 1 : threads, copy_piece, &c);
    int32_t size = tp.offsets[tp.count];
    tokens[size] = token_end;
    if (cut_count != nullptr) *cut_count = cut_n;
    token_pieces_release(&tp);
    return size + 1;
}

} // namespace vandrel
