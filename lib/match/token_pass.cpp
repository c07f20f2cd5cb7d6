// The token pass as a resumable parse, and its parallel form (see token_pass.h).
//
// Parallel pass, for segments k = 0 .. n - 1 of the input:
//   1. each thread parses its segment from its start until the parse lands at or beyond the
//      segment's end;
//   2. each thread but the last carries its parse on, token by token, until it lands on a
//      token start of a later segment's parse from step 1 (met), reaches the end of the data,
//      or passes meeting_bound bytes beyond its segment's end without meeting (unmet);
//   3. the calling thread stitches: segment 0's records in full, then from the meeting record
//      on the records of the segment that was met, and so on; after an unmet segment it
//      carries that segment's parse on itself until it meets a later one.
// A segment's records up to the meeting belong to a parse that started where the true one
// does not run, and are dropped. Steps 1 and 2 read each other's lists only below each
// segment's end, which step 1 completed before step 2 began.
#include "match/token_pass.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "entry/threads.h"
#include "mo7k/mo7k_tokens.h"

namespace vandrel {

void token_parse_start(token_parse* p, int32_t weight, const uint8_t* data, int32_t end,
                       int32_t from, int32_t window, const match_limit_table& limits) {
    // The index covers the whole buffer; its chains fill from the first search on, with the
    // window before that search only.
    match_index_start(&p->index, data, end);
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

uint8_t* parse_tokens(token_parse* p, uint8_t* w, int32_t stop) {
    const int32_t end = p->end;
    if (stop > end) stop = end;
    int32_t i = p->pos;
    while (i < stop) {
        if (i < p->literals_to) { // a stretch already known to find nothing
            int32_t to = p->literals_to < stop ? p->literals_to : stop;
            std::memset(w, token_literal, static_cast<size_t>(to - i));
            w += to - i;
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
            int32_t window_start = i - p->window < 0 ? 0 : i - p->window;
            m = find_match(&p->index, p->weight, i, window_start, end - i, &d, *p->limits);
            if (m == 0) {
                // A literal, and so are the positions up to the next match.
                int32_t len = 0, dist = 0;
                int32_t at = find_next_match(&p->index, p->weight, i + 1, p->window, &len, &dist,
                                             *p->limits);
                p->literals_to = at;
                p->found_at = at;
                p->found_length = len;
                p->found_distance = dist;
                *w++ = token_literal;
                ++i;
                continue;
            }
        }
        p->found_at = -1;
        if (m >= 2) {
            // Only a longer match at the next position changes anything.
            int32_t window_start = i + 1 - p->window < 0 ? 0 : i + 1 - p->window;
            int32_t d2 = 0;
            int32_t m2 = find_match_longer(&p->index, p->weight, i + 1, window_start, end - i - 1,
                                           &d2, *p->limits, m);
            if (m2 > m) {
                p->found_at = i + 1;
                p->found_length = m2;
                p->found_distance = d2;
                m = 0;
            }
        }
        if (m == 0) {
            *w++ = token_literal;
            ++i;
        } else {
            w = put_match_record(w, m, d);
            i += m;
        }
    }
    p->pos = i;
    return w;
}

namespace {

// Bytes of input covered by the record at r.
inline int32_t record_length(const uint8_t** r) {
    token_record t;
    *r = read_token(*r, &t);
    return t.length;
}

// A parse makes its records visible to the others every publish_step bytes.
constexpr int32_t publish_step = 8192;

struct segment {
    int32_t from, to; // the segment: data[from, to)
    uint8_t* records; // its records from first_at on
    // Where its first record begins (-1 until a worker takes it), and the end of the records
    // made visible so far (all of tokens that begin below `to`).
    std::atomic<int32_t> first_at;
    std::atomic<uint8_t*> published;
    // Set by its worker, read after the join. continued: its records go on with the parse of
    // segment k - 1 (one worker took both in a row). written: the end of all its records, the
    // carrying-on included when the next segment is not continued.
    bool continued;
    uint8_t* written;
    int32_t end_pos; // where the parse stood after its last record (the next segment not continued)
    // The carrying-on's outcome: the parse met segment met_segment's records at met_record
    // (position walk_at), reached the end of the data, or neither (unmet).
    int32_t met_segment; // -1: not met
    const uint8_t* met_record;
    bool reached_end;
    // Where the meeting walk stands: a record of segment walk_segment (nullptr: not yet read)
    // and its position.
    int32_t walk_segment;
    const uint8_t* walk_record;
    int32_t walk_at;
};

struct pass {
    segment* segs;
    int32_t count;
    int32_t end;
    int32_t bound;
    int32_t weight;
    const uint8_t* data;
    int32_t window;
    const match_limit_table* limits;
    std::atomic<int32_t> next; // the next segment no worker has taken
};

enum meeting { not_met, met, not_known };

// Whether position x, where the parse ending segment s lands, begins a token of a later
// segment's records; not_known while the records that would tell are not yet visible. Walks
// forward from the walk position of s (x never decreases between calls).
meeting meets(pass* ps, segment* s, int32_t x) {
    for (;;) {
        if (s->walk_segment >= ps->count) return not_met;
        segment* t = &ps->segs[s->walk_segment];
        if (x >= t->to) {
            ++s->walk_segment;
            s->walk_record = nullptr;
            continue;
        }
        if (s->walk_record == nullptr) {
            int32_t first = t->first_at.load(std::memory_order_acquire);
            if (first < 0) return not_known;
            s->walk_record = t->records;
            s->walk_at = first;
        }
        // x lies in t; the records of t below `to` cover it once visible.
        const uint8_t* visible = t->published.load(std::memory_order_acquire);
        while (s->walk_at < x && s->walk_record < visible)
            s->walk_at += record_length(&s->walk_record);
        if (s->walk_at < x) return not_known;
        if (s->walk_at != x) return not_met;
        s->met_segment = s->walk_segment;
        s->met_record = s->walk_record;
        return met;
    }
}

// Carries the parse p, which made segment k's records last, on past the segment's end until
// it meets a later segment's records, reaches the end of the data or passes the bound. A
// meeting not yet visible is only found later: parses that met stay together.
void carry_on(pass* ps, token_parse* p, int32_t k) {
    segment* s = &ps->segs[k];
    s->walk_segment = k + 1;
    s->walk_record = nullptr;
    uint8_t* w = s->written;
    for (;;) {
        int32_t x = p->pos;
        if (x >= ps->end) {
            s->reached_end = true;
            break;
        }
        if (meets(ps, s, x) == met) break;
        if (x - s->to >= ps->bound) break; // unmet: left to the stitching
        w = parse_tokens(p, w, x + 1);
    }
    s->written = w;
    s->end_pos = p->pos;
}

// One worker: takes segments in increasing order from the shared counter. A segment right
// after its last one goes on with the same parse; any other starts a parse afresh at the
// segment's start, once the last one's parse has been carried on to a meeting.
void work_segments(void* context, int32_t /*worker*/) {
    auto* ps = static_cast<pass*>(context);
    token_parse p;
    bool have_index = false;
    int32_t last = -2;
    for (;;) {
        int32_t k = ps->next.fetch_add(1, std::memory_order_relaxed);
        if (k >= ps->count) break;
        segment* s = &ps->segs[k];
        if (k == last + 1) {
            s->continued = true;
        } else {
            if (last >= 0) carry_on(ps, &p, last);
            if (!have_index) {
                token_parse_start(&p, ps->weight, ps->data, ps->end, s->from, ps->window,
                                  *ps->limits);
                have_index = true;
            } else {
                token_parse_restart(&p, s->from);
            }
        }
        uint8_t* w = s->records;
        s->first_at.store(p.pos, std::memory_order_release);
        while (p.pos < s->to) {
            int32_t stop = s->to - p.pos > publish_step ? p.pos + publish_step : s->to;
            w = parse_tokens(&p, w, stop);
            s->published.store(w, std::memory_order_release);
        }
        s->written = w;
        s->end_pos = p.pos;
        last = k;
    }
    if (last >= 0) carry_on(ps, &p, last);
    if (have_index) token_parse_release(&p);
}

struct piece {
    const uint8_t* from;
    size_t size;
    uint8_t* to;
};

void copy_piece(void* context, int32_t k) {
    const piece* q = static_cast<const piece*>(context) + k;
    std::memcpy(q->to, q->from, q->size);
}

} // namespace

int32_t segment_start(int32_t n, int32_t segments, int32_t threads, int32_t k) {
    if (k <= 0) return 0;
    if (k >= segments) return n;
    // Sizes a * q^k, the first segment_taper times the last, summing to n.
    int32_t per_thread = threads < 1 ? segments : segments / threads;
    double taper = per_thread < 2 ? 1.0 : per_thread < segment_taper ? per_thread : segment_taper;
    double q = std::pow(taper, -1.0 / (segments - 1));
    double share =
        q == 1.0 ? double(k) / segments : (1 - std::pow(q, k)) / (1 - std::pow(q, segments));
    int32_t at = static_cast<int32_t>(share * n);
    return at < k ? k : at > n - (segments - k) ? n - (segments - k) : at;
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

int32_t segment_count(int32_t threads, int32_t n) {
    int32_t s = n / segment_min_input;
    if (s > segments_per_thread * threads) s = segments_per_thread * threads;
    if (s < threads) s = threads;
    return s > max_segments ? max_segments : s;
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

int32_t build_token_list_parallel(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                                  int32_t window, const match_limit_table& limits, int32_t segments,
                                  int32_t threads, uint8_t* tokens, int32_t bound, token_cut* cuts,
                                  int32_t* cut_count) {
    int32_t n = end - start;
    if (segments < 1) segments = 1;
    if (segments > n) segments = n < 1 ? 1 : n;
    segment* segs = new (std::nothrow) segment[static_cast<size_t>(segments)]();
    // Every segment adds at most one piece of its own records and one of the sequential
    // carrying-on.
    piece* pieces =
        static_cast<piece*>(std::malloc(2 * static_cast<size_t>(segments) * sizeof(piece)));
    uint8_t** carried =
        static_cast<uint8_t**>(std::calloc(static_cast<size_t>(segments), sizeof(uint8_t*)));
    bool ok = segs != nullptr && pieces != nullptr && carried != nullptr;
    for (int32_t k = 0; ok && k < segments; ++k) {
        segment* s = &segs[k];
        s->from = segment_start(n, segments, threads, k) + start;
        s->to = segment_start(n, segments, threads, k + 1) + start;
        s->met_segment = -1;
        s->first_at.store(-1, std::memory_order_relaxed);
        // The segment's tokens take at most 3 bytes per byte plus a straddling record, the
        // carrying-on as much for the bytes up to the bound.
        size_t room = 3 * size_t(s->to - s->from) + 3 * size_t(bound < 0 ? 0 : bound) + 64;
        s->records = static_cast<uint8_t*>(std::malloc(room));
        if (s->records == nullptr) ok = false;
        s->published.store(s->records, std::memory_order_relaxed);
    }
    int32_t size = -1;
    if (ok) {
        pass ps{segs, segments, end, bound, weight, data, window, &limits, {0}};
        run_workers(threads < segments ? threads : segments, work_segments, &ps);

        // Stitching: the pieces of the true parse in order; after a parse that did not meet
        // within the bound, the calling thread carries it on itself.
        int32_t piece_count = 0;
        size_t offset = 0;
        int32_t cut_n = 0;
        int32_t k = 0;
        const uint8_t* r = segs[0].records;
        int32_t at = segs[0].first_at.load(std::memory_order_relaxed); // where r's record begins
        token_parse seq;
        bool have_seq = false;
        for (;;) {
            segment* s = &segs[k];
            if (cuts != nullptr) cuts[cut_n++] = {static_cast<int32_t>(offset), at};
            pieces[piece_count] = {r, static_cast<size_t>(s->written - r), nullptr};
            offset += pieces[piece_count++].size;
            if (k + 1 < segments && segs[k + 1].continued) {
                ++k;
                r = segs[k].records;
                at = segs[k].first_at.load(std::memory_order_relaxed);
                continue;
            }
            if (s->reached_end || k + 1 == segments) break;
            if (s->met_segment < 0) {
                // Unmet within the bound: this parse is the true one; go on with it here from
                // where it stopped (a parse started there makes the same tokens).
                uint8_t* w = static_cast<uint8_t*>(std::malloc(3 * size_t(end - s->end_pos) + 64));
                if (w == nullptr) {
                    ok = false;
                    break;
                }
                carried[k] = w;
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
                    w = parse_tokens(&seq, w, x + 1);
                }
                pieces[piece_count] = {carried[k], static_cast<size_t>(w - carried[k]), nullptr};
                offset += pieces[piece_count++].size;
                if (s->reached_end) break;
            }
            r = s->met_record;
            at = s->walk_at;
            k = s->met_segment;
        }
        if (have_seq) token_parse_release(&seq);
        if (ok) {
            uint8_t* w = tokens;
            for (int32_t j = 0; j < piece_count; ++j) {
                pieces[j].to = w;
                w += pieces[j].size;
            }
            run_tasks(piece_count, threads, copy_piece, pieces);
            *w++ = token_end;
            if (cut_count != nullptr) *cut_count = cut_n;
            size = static_cast<int32_t>(w - tokens);
        }
    }
    for (int32_t k = 0; segs != nullptr && k < segments; ++k) std::free(segs[k].records);
    for (int32_t k = 0; carried != nullptr && k < segments; ++k) std::free(carried[k]);
    std::free(carried);
    std::free(pieces);
    delete[] segs;
    return size;
}

} // namespace vandrel
