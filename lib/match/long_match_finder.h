// Match candidates over a long window, for the encoders that choose their tokens by price
// (mo7k_compress_optimal.cpp, j4r9_compress_optimal.cpp).
//
// Unlike find_match, which returns one match chosen at a fixed rate of exchange between length
// and distance within 32 KiB, this finder lists for every position the matches that are worth
// pricing: for each distance class (the distance's bit width) the longest match found there,
// kept only when it is longer than every nearer one. Matches reach back to the first byte of
// the buffer. They are good matches, not always the longest: the search behind them is bounded
// (long_binary_tree_matchfinder.cpp).
#pragma once

#include <cstdint>

namespace vandrel {

struct long_match {
    int32_t length;   // 1 or more
    int32_t distance; // negative, never before the buffer's first byte
};

// At most this many matches are kept per position, and no more than long_match_budget per
// position on average over the positions so far (which bounds the table's memory: 24 bytes
// per input byte at most). A position over its share keeps its nearest and longest ones.
inline constexpr int32_t long_match_max_per_position = 5;
inline constexpr int32_t long_match_budget = 3;

struct long_match_table {
    int32_t end;         // positions 0 .. end - 1
    uint8_t* counts;     // matches listed at each position
    long_match* matches; // all lists one after another, in position order
    int64_t match_count; // total listed
};

struct long_match_effort {
    int32_t depth;       // tree nodes visited per search at most
    int32_t nice_length; // a match this long is taken as found: the positions it covers are
                         // entered in the tree but not searched (their lists stay empty)
};

// Lists the matches of data[0, end). Each position's list is in increasing order of both
// length and distance magnitude. Returns false when memory cannot be obtained (the table is
// then empty and needs no release).
bool find_long_matches(const uint8_t* data, int32_t end, long_match_effort effort,
                       long_match_table* table);
void release_long_matches(long_match_table* table);

} // namespace vandrel
