// The token pass both encoders make, resumable and split over threads.
//
// The pass chooses at each position the match find_match proposes unless the next position
// offers a strictly longer one (then the byte goes out as a literal); a match of length 1 is
// taken without look-ahead and position 0 is always a literal. The tokens go out as records
// of the mo7k token list (mo7k/mo7k_tokens.h), which the j4r9 encoder also reads back.
//
// Nothing but the position carries from one token to the next: a carried look-ahead match is
// what a fresh search of its position returns. So a parse started at any later position makes
// the true parse's tokens from the first position where it lands on one of the true parse's
// token starts. The parallel pass cuts the input into ranges and parses each from its start
// on a thread, with a match index that sees the window before the range; threads done early
// take over the rest of others' ranges as new ranges. Each thread then carries its parse on
// past its range's end until it lands on a record start of a later range's parse: from there
// that parse is the true one. (Inside a stretch of literals of the later parse the two already
// agree; the carrying-on meets it where the stretch's record ends, at most 128 bytes on.) Where no
// meeting comes within meeting_bound bytes (periodic data can keep parses apart), the true parse
// goes on sequentially from there until it meets one. The stitched list is therefore exactly the
// single-threaded pass's list, at any number of ranges and however the work was handed over.
#pragma once

#include <cstdint>

#include "entry/threads.h"
#include "match/match_finder.h"

namespace vandrel {

struct run_gatherer;

// One parse in progress over data[0, end).
struct token_parse {
    match_index index;
    const uint8_t* data;
    int32_t end;
    int32_t window;
    int32_t weight;
    const match_limit_table* limits;
    int32_t pos;         // where the next token begins
    int32_t literals_to; // positions from pos up to this one are literals, already searched
    int32_t found_at;    // a search result already known for this position (-1: none)
    int32_t found_length;
    int32_t found_distance;
    match_pass searches; // on index: a token_parse stays where it was started
};

// Sets up a parse whose first token begins at from. Without the index's memory every search
// is the plain scan, with equal results. With index_block (match_index_block_size() bytes,
// 64-byte aligned, outliving the parse) the index lives there instead of in its own block.
void token_parse_start(token_parse* p, int32_t weight, const uint8_t* data, int32_t end,
                       int32_t from, int32_t window, const match_limit_table& limits,
                       uint8_t* index_block = nullptr);
// Starts the parse afresh at from, on the same buffer, keeping the index's memory.
void token_parse_restart(token_parse* p, int32_t from);
void token_parse_release(token_parse* p);

// Appends at w the records of the tokens that begin from p->pos below stop (the last may
// reach past stop); returns the position after the last record. p->pos is then the position
// after the last token, at or beyond stop (or end).
uint8_t* parse_tokens(token_parse* p, uint8_t* w, int32_t stop);

// Bytes past a segment's end within which its parse should have met a later one's before the
// rest is left to the sequential pass.
inline constexpr int32_t meeting_bound = 16384;

// A record boundary of a token list: the record's offset in the list and the data position
// where its token begins. Later passes split their work at such places.
struct token_cut {
    int32_t offset;
    int32_t position;
};

// How many ranges the parallel pass may cut n bytes into for `threads` threads: none
// shorter than segment_min_input on average, at least one per thread, at most max_segments.
// Each worker starts on a range of its own; a worker that is done takes over half of what
// is left of another's (see token_pass.cpp) while that half is at least handover_min bytes.
// Each hand-over costs a fresh start of the index with the window before it and the
// carrying-on to a meeting.
inline constexpr int32_t segment_min_input = 32 * 1024;
inline constexpr int32_t max_segments = 128;
int32_t segment_count(int32_t threads, int32_t n);
// The shortest range a worker takes over: half a range's share, so that the last ranges end
// within a few milliseconds of parse of each other, which is a fresh start's cost or so.
inline int32_t handover_min(int32_t segments, int32_t n) {
    int32_t m = n / (2 * segments);
    return m > 0 ? m : 1;
}

// Keeps at most `parts` of count cuts, the first and then the first at or after each equal
// share of data[start, end): the parts of a later pass. Returns how many are kept.
inline constexpr int32_t later_parts_per_thread = 2;
int32_t thin_cuts(token_cut* cuts, int32_t count, int32_t parts, int32_t start, int32_t end);

// The token list of data[start, end), closed by the end record, from up to `segments` ranges
// parsed on `threads` threads at once (none taken over shorter than handover_min),
// into tokens (room for 3 * (end - start) + 4 bytes). Returns its size in bytes, or -1 when the
// ranges' memory cannot be obtained (nothing is then written). bound replaces meeting_bound (the
// tests make it small to send most stretches to the sequential pass). With cuts (room for
// `segments` entries), *cut_count record boundaries in increasing order, the first at the list's
// start: where each stitched range's part of the list begins.
int32_t build_token_list_parallel(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                                  int32_t window, const match_limit_table& limits, int32_t segments,
                                  int32_t threads, uint8_t* tokens, int32_t bound = meeting_bound,
                                  token_cut* cuts = nullptr, int32_t* cut_count = nullptr);

// A piece of the stitched token list: the records from `records` up to `end`, the first of
// which begins at data position `position`. opens_range: the piece is where a range's part
// of the list begins. From end up to room_end its range's room is free (room_end == end: none).
struct token_piece {
    const uint8_t* records;
    const uint8_t* end;
    const uint8_t* room_end;
    int32_t position;
    bool opens_range;
    int32_t range; // the range whose parse wrote its records (an index below segments)
};

// Follows the records the parallel pass writes: seen(context, range, from, to, position) is
// called on the thread that wrote them with each stretch [from, to) of whole records a range's
// parse appends (its range's, its carrying-on's, then, after the join, the sequential
// carrying-on's), position being where the first begins. A range's stretches come in data
// order and continue one another; the stitched list uses all of them from its meeting on.
// When gatherer is set and returns a gatherer for a range, the range's parse follows its records
// into it as it writes them, and seen is not told of them (the stretch need not be read back).
struct records_watch {
    void (*seen)(void* context, int32_t range, const uint8_t* from, const uint8_t* to,
                 int32_t position);
    void* context;
    run_gatherer* (*gatherer)(void* context, int32_t range) = nullptr;
};

// A worker's match index kept past the pass, its memory then lent out as scratch: the first
// `used` bytes of it are lent.
struct kept_index {
    match_index index;
    size_t used;
};

// The parallel pass's result before it is copied together: its pieces, one after another in
// data order, are the token list of data[start, end) without the end record. It owns the
// memory the pieces lie in until token_pieces_release, and the workers' indexes when kept.
// The workers' indexes and the ranges' records share one block (`arena`): the indexes first,
// side by side, then the records.
struct token_pieces {
    token_piece* pieces;
    int32_t count;
    int32_t* offsets; // where each piece's records go in the list; offsets[count]: its size
    int32_t segments;
    uint8_t* arena;
    uint8_t** sequential;
    kept_index* kept; // one per worker, or nullptr
    int32_t kept_count;
};

// build_token_list_parallel's pass, leaving the list in pieces. Returns false, with nothing
// held, when the ranges' memory cannot be obtained. keep_indexes: the workers' match indexes
// are kept with the pieces instead of released, for token_pieces_scratch.
bool build_token_pieces(int32_t weight, const uint8_t* data, int32_t end, int32_t start,
                        int32_t window, const match_limit_table& limits, int32_t segments,
                        int32_t threads, token_pieces* out, int32_t bound = meeting_bound,
                        const records_watch* watch = nullptr, worker_crew* crew = nullptr,
                        bool keep_indexes = false);
void token_pieces_release(token_pieces* tp);
// size bytes (aligned to 64) of the kept indexes' memory, already touched by the pass, so a
// later round's buffer costs no fresh pages; nullptr when none is left that large. Valid until
// token_pieces_release; not to be freed.
uint8_t* token_pieces_scratch(token_pieces* tp, size_t size);
// Releases the kept indexes none of whose memory is lent.
void token_pieces_release_unlent(token_pieces* tp);
// Copies bytes [from, to) of the list the pieces make to list + from.
void copy_list_bytes(const token_pieces* tp, int32_t from, int32_t to, uint8_t* list);
// Bytes [from, to) of the list the pieces make as one run where the pieces lie, with a byte of
// room after it (for a closing record): the bytes past the piece holding `from` are copied
// behind that piece's records, into the free rest of its range's room. Returns where byte
// `from` is, or nullptr (nothing written) when `to` lies inside that piece or the rest would
// not fit its room. Calls for disjoint spans may run at once: each writes only behind its own
// first piece, which no other span's bytes lie behind.
uint8_t* token_pieces_run_in_place(token_pieces* tp, int32_t from, int32_t to);
// next_run_cut on the list the pieces make, before it is copied together (cut->offset is an
// offset in that list).
bool next_run_cut_in_pieces(const token_pieces* tp, token_cut* cut);

// The first place at or after cut where a literal record follows a match of 4 bytes or more:
// a boundary between a match run and a literal run under every len_bias (0 to 3), so the runs
// on either side of it are the same as in the whole list. Returns false when none follows.
bool next_run_cut(const uint8_t* tokens, token_cut* cut);

} // namespace vandrel
