// The match search both encoders share.
//
// find_match weighs a longer match against a farther distance at a fixed rate (the length
// weight, in distance-cost units per byte) and bars short matches that reach too far back
// through a per-length limit table. Its results are the contract: any faster search must
// return exactly what the plain window scan returns.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vandrel {

inline constexpr int32_t match_window = 0x8000;
inline constexpr int32_t match_length_weight = 12;

// Entry n - 1 is the farthest (most negative) distance allowed for a match of exactly n
// bytes; matches longer than 10 bytes have no limit.
using match_limit_table = int32_t[10];
extern const match_limit_table j4r9_match_limits;
extern const match_limit_table mo7k_match_limits;

// 0 for -1; otherwise the highest 0 bit of d below bit 30, or 30 when bit 30 is 0.
// For -2^30 <= d <= -2 this is floor(log2(-d - 1)).
inline int32_t distance_cost(int32_t d) {
    if (d == -1) return 0;
    uint32_t inv = ~static_cast<uint32_t>(d);
    int32_t high = 31 - __builtin_clz(inv);
    return high > 30 ? 30 : high;
}

// The plain scan: every candidate from cur - 1 down to window_start, nearest first.
// Returns the chosen length (0 for none) and sets *distance only when it is above 0.
// Reads no byte below window_start nor at or beyond cur + length_cap.
int32_t find_match_scan(const uint8_t* data, int32_t weight, int32_t cur, int32_t window_start,
                        int32_t length_cap, int32_t* distance, const match_limit_table& limits);

// Chains of earlier positions of one buffer that share their first 2 to 16 bytes with others,
// kept by the encoder for the whole buffer (hash_chain_matchfinder.cpp). Positions enter the
// chains lazily, up to 9 before the searched one, so searches must come in non-decreasing
// order of cur; any other call is answered by the plain scan.
struct match_index {
    const uint8_t* data;
    int32_t end;         // the buffer's length: every fast search has cur + length_cap == end
    int32_t next;        // lowest position not yet in the chains
    uint16_t* heads;     // per chain and hash, the newest position mod 65536
    uint16_t* links;     // per chain, per position mod 32768: the next older one mod 65536
    int32_t head_shrink; // a small buffer's heads are this many bits narrower
    int32_t* tree;       // trees of long keys (binary_tree_matchfinder.h), from the first one,
                         // in room kept for them at the end of the heads' block
    // The long-key chains a buffer keeps up: chains from kept on take no positions, nor those
    // in the gaps (bit c for chain c); chain c holds every position from since[c] on and serves
    // searches once that covers their reach; serve[c] is the longest chain serving them whose
    // keys are no longer than chain c's, top the longest of all. demand counts, per chain, the
    // walks since the last choice that wanted it; detour, for a chain left out, the steps of the
    // long look-ahead walks that wanted it on the shorter chain standing in for it (fading by an
    // eighth a choice); a middle chain is left out after wait[c] quiet choices in a row
    // (hushed[c] so far). Below choice_at every chain is kept and no choice is due; below
    // lean_at only the first three are.
    int32_t kept;
    uint32_t gaps;
    int32_t top;
    int32_t since[8];
    int32_t demand[8];
    int32_t serve[8];
    int32_t hushed[8];
    int32_t choice_at, lean_at, mid_at;
    int32_t quiet;
    int32_t detour[8];
    int32_t wait[8];
    // An index whose first search lies past its buffer's first window (a range of the parallel
    // pass) puts the window before it into all chains but the 6- and 8-byte ones: those start as
    // gaps (`unprimed` while undecided), and once enough walks tell, those the walks want are
    // given the positions from primed_from on (at most a ring back) and serve at once; so is
    // such a chain taken up again later.
    uint32_t unprimed;
    int32_t primed_from;
    // The insertion's form for the chains kept, set as the index starts and at each choice.
    void (*insert_form)(match_index* index, int32_t from, int32_t upto);
    // The heads' block came from conversion_buffer_alloc as one huge page (a large buffer).
    bool huge;
    // The block is the caller's (match_index_start_in): releasing the index leaves it.
    bool borrowed;
};

// Sets up the chains for data[0, end). Returns false when the memory cannot be obtained; the
// index then answers every search with the plain scan.
bool match_index_start(match_index* index, const uint8_t* data, int32_t end);
// The same in the caller's block of match_index_block_size() bytes, 64-byte aligned, which
// outlives the index (several indexes can then share one allocation and its huge pages).
bool match_index_start_in(match_index* index, const uint8_t* data, int32_t end, uint8_t* block);
size_t match_index_block_size();
// From this buffer size on an index's memory is asked for on huge pages (entry/buffers.h),
// whether match_index_start takes it or a caller's block holds it. Zeroing a 2 MiB page costs
// about what 60 page faults do; from 12 KiB on a buffer touches more pages than that of its
// heads, links and trees (a 12 KiB text about 60, a 30 KiB XML file 210, a 4 KiB text 25).
constexpr int32_t huge_index_input = int32_t{12} << 10;
void match_index_release(match_index* index);
// Empties the chains as match_index_start leaves them, keeping the memory: the searches may then
// start again at any position.
void match_index_restart(match_index* index);
// The memory of an index that will be searched no more, for use as scratch until it is
// released, and its size (nullptr and 0 without it). Its first 784 KiB, the chains, are nearly
// all touched once a window of positions has gone in; the trees' room after them only in part.
uint8_t* match_index_memory(match_index* index, size_t* size);

// The search the encoders call: exactly find_match_scan's length and distance.
int32_t find_match(match_index* index, int32_t weight, int32_t cur, int32_t window_start,
                   int32_t length_cap, int32_t* distance, const match_limit_table& limits);

// A stretch of searches, as an encoder makes them after one that found nothing: find_match at
// cur, cur + 1 and so on, each with the window of `window` bytes before it (clipped at 0) and
// the rest of the buffer as its length cap. Returns the first position where the search finds
// a match, with its length and distance in *length and *distance, or the buffer's end with
// *length 0. The same results as those calls one by one, at less cost where most find nothing.
int32_t find_next_match(match_index* index, int32_t weight, int32_t cur, int32_t window,
                        int32_t* length, int32_t* distance, const match_limit_table& limits);

// The look-ahead question: would find_match choose more than `than` bytes here? If so, its
// exact length and distance; if not, 0 with the distance untouched. Asking only this skips
// the walk up through the shorter candidates whenever none longer than `than` exists.
int32_t find_match_longer(match_index* index, int32_t weight, int32_t cur, int32_t window_start,
                          int32_t length_cap, int32_t* distance, const match_limit_table& limits,
                          int32_t than);

// The searches of one token pass, with what stays the same across them decided once: every call
// searches at cur with the window of `window` bytes before it (clipped at 0), the rest of the
// buffer as its length cap, and the pass's weight and limit table. Each entry returns exactly
// what its general form above returns for those arguments. The record points at the index: set
// it up after match_index_start, again whenever the index moves; match_index_restart keeps it.
struct match_pass {
    match_index* index;
    int32_t weight;
    int32_t window;
    const match_limit_table* limits;
    int32_t (*find)(const match_pass* pass, int32_t cur, int32_t* distance);
    int32_t (*next)(const match_pass* pass, int32_t cur, int32_t* length, int32_t* distance);
    int32_t (*longer)(const match_pass* pass, int32_t cur, int32_t* distance, int32_t than);
};

void match_pass_start(match_pass* pass, match_index* index, int32_t weight, int32_t window,
                      const match_limit_table& limits);

// find_match at cur.
inline int32_t pass_find_match(const match_pass* pass, int32_t cur, int32_t* distance) {
    return pass->find(pass, cur, distance);
}
// find_next_match from cur.
inline int32_t pass_next_match(const match_pass* pass, int32_t cur, int32_t* length,
                               int32_t* distance) {
    return pass->next(pass, cur, length, distance);
}
// find_match_longer at cur.
inline int32_t pass_match_longer(const match_pass* pass, int32_t cur, int32_t* distance,
                                 int32_t than) {
    return pass->longer(pass, cur, distance, than);
}

} // namespace vandrel
