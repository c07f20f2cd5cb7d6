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

#include <cstdlib>
#include <cstring>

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

struct segment {
    token_parse parse;
    int32_t from, to;    // the segment: data[from, to)
    uint8_t* records;    // its parse's records from `from` on
    uint8_t* records_to; // the end of step 1's records (all begin below `to`)
    uint8_t* written;    // the end of all its records
    // Step 2's outcome: the parse met segment met_segment's list at met_record (position
    // met_at), reached the end of the data, or neither (unmet).
    int32_t met_segment; // -1: not met
    const uint8_t* met_record;
    bool reached_end;
    // Where the meeting walk stands: a record of segment walk_segment and its position.
    int32_t walk_segment;
    const uint8_t* walk_record;
    int32_t walk_at;
};

struct pass {
    segment* segs;
    int32_t count;
    int32_t end;
    int32_t bound;
};

// Whether position x, where a parse lands, begins a token of a later segment's step-1 list;
// walks forward from the walk position of s (x never decreases between calls).
bool meets(const pass* ps, segment* s, int32_t x) {
    for (;;) {
        if (s->walk_segment >= ps->count) return false;
        segment* t = &ps->segs[s->walk_segment];
        if (x >= t->to) {
            ++s->walk_segment;
            if (s->walk_segment < ps->count) {
                s->walk_record = ps->segs[s->walk_segment].records;
                s->walk_at = ps->segs[s->walk_segment].from;
            }
            continue;
        }
        // x lies in t, whose records cover it; they begin below t->to.
        while (s->walk_at < x) s->walk_at += record_length(&s->walk_record);
        if (s->walk_at != x) return false;
        s->met_segment = s->walk_segment;
        s->met_record = s->walk_record;
        return true;
    }
}

void parse_segment(void* context, int32_t k) {
    auto* ps = static_cast<pass*>(context);
    segment* s = &ps->segs[k];
    s->written = parse_tokens(&s->parse, s->records, s->to);
    s->records_to = s->written;
}

void carry_on(void* context, int32_t k) {
    auto* ps = static_cast<pass*>(context);
    segment* s = &ps->segs[k];
    s->walk_segment = k + 1;
    if (k + 1 < ps->count) {
        s->walk_record = ps->segs[k + 1].records;
        s->walk_at = ps->segs[k + 1].from;
    }
    for (;;) {
        int32_t x = s->parse.pos;
        if (x >= ps->end) {
            s->reached_end = true;
            return;
        }
        if (k + 1 == ps->count) return; // the last segment runs to the end in step 1
        if (meets(ps, s, x)) return;
        if (x - s->to >= ps->bound) return; // unmet: left to the stitching
        s->written = parse_tokens(&s->parse, s->written, x + 1);
    }
}

} // namespace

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
    segment* segs =
        static_cast<segment*>(std::calloc(static_cast<size_t>(segments), sizeof(segment)));
    if (segs == nullptr) return -1;
    bool ok = true;
    for (int32_t k = 0; k < segments; ++k) {
        segment* s = &segs[k];
        s->from = start + static_cast<int32_t>(int64_t{n} * k / segments);
        s->to = start + static_cast<int32_t>(int64_t{n} * (k + 1) / segments);
        s->met_segment = -1;
        // Step 1 writes at most 3 bytes per byte plus a straddling record, step 2 as much
        // for the bytes up to the bound.
        size_t room = 3 * size_t(s->to - s->from) + 3 * size_t(bound < 0 ? 0 : bound) + 64;
        s->records = static_cast<uint8_t*>(std::malloc(room));
        if (s->records == nullptr) ok = false;
    }
    if (ok) {
        for (int32_t k = 0; k < segments; ++k)
            token_parse_start(&segs[k].parse, weight, data, end, segs[k].from, window, limits);
        pass ps{segs, segments, end, bound};
        run_tasks(segments, threads, parse_segment, &ps);
        run_tasks(segments, threads, carry_on, &ps);

        // Stitching.
        uint8_t* w = tokens;
        int32_t k = 0;
        const uint8_t* r = segs[0].records;
        int32_t at = start; // where the record at r begins
        int32_t cut_n = 0;
        for (;;) {
            segment* s = &segs[k];
            if (cuts != nullptr) cuts[cut_n++] = {static_cast<int32_t>(w - tokens), at};
            size_t size = static_cast<size_t>(s->written - r);
            std::memcpy(w, r, size);
            w += size;
            if (s->reached_end || k + 1 == segments) break;
            if (s->met_segment < 0) {
                // Unmet within the bound: this parse is the true one; carry it on here.
                for (;;) {
                    int32_t x = s->parse.pos;
                    if (x >= end) {
                        s->reached_end = true;
                        break;
                    }
                    if (meets(&ps, s, x)) break;
                    w = parse_tokens(&s->parse, w, x + 1);
                }
                if (s->reached_end) break;
            }
            r = s->met_record;
            at = s->walk_at;
            k = s->met_segment;
        }
        if (cut_count != nullptr) *cut_count = cut_n;
        *w++ = token_end;
        for (int32_t j = 0; j < segments; ++j) token_parse_release(&segs[j].parse);
        for (int32_t j = 0; j < segments; ++j) std::free(segs[j].records);
        std::free(segs);
        return static_cast<int32_t>(w - tokens);
    }
    for (int32_t k = 0; k < segments; ++k) std::free(segs[k].records);
    std::free(segs);
    return -1;
}

} // namespace vandrel
