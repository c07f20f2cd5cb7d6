// Binary trees of window positions sharing a 16-byte key, for the searches that need a match of
// 16 bytes or more (hash_chain_matchfinder.cpp).
//
// The scan's result depends only on the nearest candidate of each length: a candidate farther
// than one already weighed and no longer than it is rejected too (its distance cost is no
// lower, a limit-table entry for a shorter length reaches no farther, and a rejection by length
// or score only becomes firmer as the best grows). So the candidates that count are the nearest
// one of each length that beats every nearer one.
//
// Positions whose first 16 bytes hash alike form one tree, ordered by their first tree_key
// bytes, each node older than its parent: the newest is the root, which is the head of that
// 16-byte chain. Every node on the descent towards the current bytes is newer than all the
// nodes between it and them in byte order, so for every length the nearest position sharing
// that many bytes (up to tree_key) lies on the descent, met in order of distance, nearest
// first. The descent's nodes whose shared length beats every nearer one's are handed to the
// scan's test in that order, which then gives exactly the scan's result for every candidate
// shorter than tree_key bytes.
//
// Positions go in oldest first, as the caller brings a tree up to date before a search uses it.
// Each new one becomes the root: the tree is cut along the descent
// into the part below it in byte order and the part above, which become its two subtrees
// (nodes older than the window are cut off). A node whose first tree_key bytes equal the new
// position's is taken out and the new one takes its subtrees: for any later search the new
// one shares exactly as many of those bytes and is nearer. Shared lengths are carried down
// each side of the descent, so a step compares only bytes past what both sides already share.
// The position taken out heads the new one's list of older positions with the same tree_key
// bytes. A descent that meets a node sharing all tree_key bytes stops there: every farther
// candidate that could still count is longer than that node's match, so shares all tree_key
// bytes too and lies on that node's list.
//
// Children are whole 32-bit positions in a ring of one window: a child older than the window
// is recognised by its position before its slot, which a newer position may hold, is read.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vandrel {

// Number of equal bytes of a and b from offset from on, stopping at cap, in lengths of type N.
template <typename N>
[[gnu::always_inline]] inline N equal_bytes(const uint8_t* a, const uint8_t* b, N from, N cap) {
    N i = from;
    while (i + 8 <= cap) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + static_cast<N>(__builtin_ctzll(x ^ y) >> 3);
        i += 8;
    }
    while (i < cap && a[i] == b[i]) ++i;
    return i;
}

[[gnu::always_inline]] inline int32_t common_length(const uint8_t* a, const uint8_t* b,
                                                    int32_t from, int32_t cap) {
    return equal_bytes<int32_t>(a, b, from, cap);
}

namespace binary_tree {

constexpr int32_t tree_key = 64; // bytes of each position that order the trees
constexpr int32_t tree_ring = 0x8000;
constexpr int32_t no_node = -1;

// Number of equal bytes of a and b up to tree_key, from len on (the bytes before it equal).
// Lengths are pointer-wide: they index bytes at every step of a descent, with no widening.
// With SSE2 one word from len (most steps part ways in it), then 16 bytes a compare from there
// while a block ends before the key's final 16 bytes, and those as the last block (no bound
// clamped at each block): one starting before len only repeats bytes known equal, so its first
// differing byte is the answer.
[[gnu::always_inline]] inline intptr_t key_length(const uint8_t* a, const uint8_t* b,
                                                  intptr_t len) {
#if defined(__SSE2__)
    static_assert(tree_key % 16 == 0);
    if (len <= tree_key - 8) {
        uint64_t x, y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        if (x != y) return len + static_cast<intptr_t>(__builtin_ctzll(x ^ y) >> 3);
        len += 8;
    }
    // Bit i set when a and b differ at at + i.
    auto differ_at = [&](intptr_t at) __attribute__((always_inline)) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
    };
    for (; len < tree_key - 16; len += 16)
        if (const uint32_t differ = differ_at(len); differ != 0) return len + __builtin_ctz(differ);
    const uint32_t differ = differ_at(tree_key - 16);
    return differ != 0 ? tree_key - 16 + __builtin_ctz(differ) : tree_key;
#else
    return equal_bytes<intptr_t>(a, b, len, tree_key);
#endif
}

// Puts q (at least tree_key bytes before the data's end) at the root of the tree whose root
// was `root`. Nodes at or below `cutoff` (at least no_node) count as absent; their slots may be
// reused.
// A step compares from the lesser of the two sides' shared lengths. While one of them is 0 (the
// descent has not yet gone both ways past a shared byte) it compares from byte 0 with no
// minimum to take: a loop while the side above shares nothing, one while the side below
// shares nothing, then the general step. Every step compares the same bytes to the same end.
[[gnu::always_inline]] inline void insert(int32_t* children, uint16_t* dups, const uint8_t* data,
                                          int32_t q, int32_t root, int32_t cutoff) {
    const uint8_t* here = data + q;
    int32_t* below = children + 2 * (q & (tree_ring - 1)); // where the next lower node goes
    int32_t* above = below + 1;                            // where the next higher node goes
    intptr_t below_len = 0, above_len = 0;
    intptr_t node = root;
    // One step from shared length `from`: false when node had q's key (then q has taken its place
    // and the insertion is done), else true with the step taken to the side it went.
    auto step = [&](intptr_t from, bool* went_below) __attribute__((always_inline)) {
        int32_t* kids = children + 2 * (node & (tree_ring - 1));
        const uint8_t* there = data + node;
        const intptr_t len = key_length(there, here, from);
        if (len == tree_key) {
            // Same key: q takes node's place and node leaves the tree, next on q's list.
            *below = kids[0];
            *above = kids[1];
            dups[q & (tree_ring - 1)] = static_cast<uint16_t>(node);
            return false;
        }
        if (there[len] < here[len]) {
            *below = static_cast<int32_t>(node);
            below = kids + 1;
            node = kids[1];
            below_len = len;
            *went_below = true;
        } else {
            *above = static_cast<int32_t>(node);
            above = kids;
            node = kids[0];
            above_len = len;
            *went_below = false;
        }
        return true;
    };
    bool went_below = false;
    while (node > cutoff) { // above_len is 0
        if (!step(0, &went_below)) return;
        if (!went_below) break;
    }
    if (below_len == 0) {
        while (node > cutoff) { // below_len is 0
            if (!step(0, &went_below)) return;
            if (went_below) break;
        }
    }
    while (node > cutoff) {
        if (!step(below_len < above_len ? below_len : above_len, &went_below)) return;
    }
    *below = no_node;
    *above = no_node;
    dups[q & (tree_ring - 1)] = static_cast<uint16_t>(q); // the list ends here
}

// The next older position with the same first tree_key bytes as p (p itself when none). Nodes
// replaced were above the cutoff, under 32767 positions older, so 16 bits tell them exactly.
inline int32_t next_same(const uint16_t* dups, int32_t p) {
    return p - static_cast<uint16_t>(p - dups[p & (tree_ring - 1)]);
}

// Walks the tree from root towards the bytes at `here` (length cap at least tree_key) over
// nodes not below `low`, calling visit(node, shared) for each node sharing more bytes than
// every nearer one, nearest first. visit returns false to stop. Returns the node at which the
// descent met all tree_key bytes shared (visited last), or no_node.
// Its steps take the shared lengths' lesser as insert's do (one loop while one side shares
// nothing, another while the other side does, then the general step).
template <typename F>
inline int32_t descend(const int32_t* children, const uint8_t* data, const uint8_t* here,
                       int32_t root, int32_t low, F&& visit) {
    intptr_t below_len = 0, above_len = 0, best = 0;
    intptr_t node = root;
    // One step from shared length `from`: false when the descent ends at node (visit said stop,
    // or node shares all tree_key bytes: *met set), else true with the step taken.
    bool met = false;
    auto step = [&](intptr_t from, bool* went_below) __attribute__((always_inline)) {
        const int32_t* kids = children + 2 * (node & (tree_ring - 1));
        const uint8_t* there = data + node;
        const intptr_t len = key_length(there, here, from);
        if (len > best) {
            best = len;
            if (!visit(static_cast<int32_t>(node), static_cast<int32_t>(len))) return false;
            if (len == tree_key) {
                met = true;
                return false;
            }
        }
        if (there[len] < here[len]) {
            node = kids[1];
            below_len = len;
            *went_below = true;
        } else {
            node = kids[0];
            above_len = len;
            *went_below = false;
        }
        return true;
    };
    bool went_below = false;
    auto end = [&]() { return met ? static_cast<int32_t>(node) : no_node; };
    while (node >= low) { // above_len is 0
        if (!step(0, &went_below)) return end();
        if (!went_below) break;
    }
    if (below_len == 0) {
        while (node >= low) { // below_len is 0
            if (!step(0, &went_below)) return end();
            if (went_below) break;
        }
    }
    while (node >= low) {
        if (!step(below_len < above_len ? below_len : above_len, &went_below)) return end();
    }
    return no_node;
}

} // namespace binary_tree

} // namespace vandrel
