// Long-window binary tree match finder: every position of the buffer is a node of a binary
// search tree per 3-byte hash, ordered by the bytes that follow the position (its suffix).
//
// Inserting position i walks its bucket's tree from the root, which is the newest position
// before i with that hash. Each node visited is compared with i's suffix, from the length both
// neighbours already share on; i becomes the new root, and the nodes visited are split into its
// left subtree (suffixes smaller than i's) and its right subtree (larger), exactly as a
// root insertion into a search tree. Along the walk the common lengths only grow towards the
// suffixes closest to i's, so the walk meets longer and longer matches; each one longer than all
// before is noted with its distance. The walk stops after `depth` nodes or at a match of
// nice_length bytes (it then takes over that node's subtrees whole: they are ordered the same
// way relative to i as to the node).
//
// The tree has no window: its nodes are all positions from 0 on, so matches reach back to the
// first byte. Matches of 1 byte (the nearest of the 8 positions before) and of 2 bytes (the
// newest position with the same 2 bytes, from a table indexed by them) are added beside the
// tree's matches of 3 bytes and more.
//
// Of all matches found at a position only those worth pricing are kept: ordered by length, a
// match is dropped when a longer one lies as near or nearer, and of the matches of one distance
// class (bit width of the distance) only the longest remains, since any of its shorter lengths
// costs the same there. At most long_match_max_per_position remain: the nearest one and the
// longest others.
//
// After a match of nice_length bytes or more the positions it covers are only inserted (the
// walk then stops at nice_length bytes), not searched: long repeats cost one walk per position
// and one extension of the match instead of one per position.
#include <cstdlib>
#include <cstring>

#include "match/long_match_finder.h"

namespace vandrel {

namespace {

constexpr int hash4_bits = 20;
constexpr int hash3_bits = 16;
constexpr int32_t max_depth = 256; // each visit can note a match: bounds the candidates

inline uint32_t hash3(const uint8_t* p) {
    uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    return (v * 2654435761u) >> (32 - hash3_bits);
}

inline uint32_t hash4(const uint8_t* p) {
    uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    return (v * 2654435761u) >> (32 - hash4_bits);
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Common length of a and b from len on, at most max_len; b lies after a in the buffer and
// b + max_len is within it.
inline int32_t extend(const uint8_t* a, const uint8_t* b, int32_t len, int32_t max_len) {
    while (len + 8 <= max_len) {
        uint64_t x = load64(a + len) ^ load64(b + len);
        if (x != 0) return len + (__builtin_ctzll(x) >> 3); // little-endian load order
        len += 8;
    }
    while (len < max_len && a[len] == b[len]) ++len;
    return len;
}

// The distance class: bit width of the distance minus one (as mo7k counts it; each j4r9
// distance group spans whole classes).
inline int32_t class_of(int32_t d) {
    uint32_t inv = ~static_cast<uint32_t>(d) & ~1u;
    return inv == 0 ? 0 : 31 - __builtin_clz(inv);
}

struct tree {
    int32_t* heads;    // per hash: the newest position, -1 for none
    int32_t* children; // per position, side by side (one cache line): the child with smaller
                       // suffixes, then the one with larger
};

// Inserts cur and, with found, notes each match longer than all before it (from 4 bytes on).
// max_len: bytes from cur to the buffer's end (at least 4); nice <= max_len.
int32_t tree_insert(tree* t, const uint8_t* data, int32_t cur, int32_t max_len, int32_t nice,
                    int32_t depth, long_match* found) {
    uint32_t h = hash4(data + cur);
    int32_t node = t->heads[h];
    t->heads[h] = cur;
    int32_t* pending_lt = &t->children[2 * size_t(cur)];
    int32_t* pending_gt = &t->children[2 * size_t(cur) + 1];
    int32_t count = 0;
    int32_t best_len = 3;
    int32_t lt_len = 0, gt_len = 0;
    int32_t len = 0;
    const uint8_t* in = data + cur;
    while (node >= 0 && depth-- > 0) {
        const uint8_t* m = data + node;
        if (m[len] == in[len]) {
            len = extend(m, in, len + 1, max_len);
            if (len > best_len) {
                best_len = len;
                if (found != nullptr) found[count++] = {len, node - cur};
            }
            if (len >= nice) { // take over the node's subtrees
                *pending_lt = t->children[2 * size_t(node)];
                *pending_gt = t->children[2 * size_t(node) + 1];
                return count;
            }
        }
        if (m[len] < in[len]) {
            *pending_lt = node;
            pending_lt = &t->children[2 * size_t(node) + 1];
            node = *pending_lt;
            lt_len = len;
            if (gt_len < len) len = gt_len;
        } else {
            *pending_gt = node;
            pending_gt = &t->children[2 * size_t(node)];
            node = *pending_gt;
            gt_len = len;
            if (lt_len < len) len = lt_len;
        }
    }
    *pending_lt = -1;
    *pending_gt = -1;
    return count;
}

// Keeps the matches worth pricing (see the account above); returns how many remain in out.
int32_t keep_worth_pricing(long_match* c, int32_t n, int32_t limit, long_match* out) {
    // Order by length (a handful of entries).
    for (int32_t i = 1; i < n; ++i) {
        long_match x = c[i];
        int32_t j = i;
        for (; j > 0 && c[j - 1].length > x.length; --j) c[j] = c[j - 1];
        c[j] = x;
    }
    // From the longest down: keep a match only when it is nearer than every longer one, and
    // then only as the longest of its class.
    long_match kept[40];
    int32_t k = 0;
    int32_t nearest = -0x7FFFFFFF - 1; // most negative: everything is nearer
    for (int32_t i = n - 1; i >= 0; --i) {
        if (c[i].distance <= nearest) continue;
        if (k > 0 && class_of(kept[k - 1].distance) == class_of(c[i].distance)) {
            nearest = c[i].distance;
            continue; // the longer one of the same class covers it
        }
        kept[k++] = c[i];
        nearest = c[i].distance;
    }
    // kept runs from longest to shortest; out from shortest, the nearest one and the longest.
    int32_t m = 0;
    if (k <= limit) {
        for (int32_t i = k - 1; i >= 0; --i) out[m++] = kept[i];
    } else {
        if (limit > 1) out[m++] = kept[k - 1];
        for (int32_t i = limit - (limit > 1 ? 2 : 1); i >= 0; --i) out[m++] = kept[i];
    }
    return m;
}

} // namespace

bool find_long_matches(const uint8_t* data, int32_t end, long_match_effort effort,
                       long_match_table* table) {
    *table = {};
    table->end = end;
    if (end <= 0) return true;
    size_t n = static_cast<size_t>(end);
    tree t{};
    t.heads = static_cast<int32_t*>(std::malloc(sizeof(int32_t) << hash4_bits));
    int32_t* heads3 = static_cast<int32_t*>(std::malloc(sizeof(int32_t) << hash3_bits));
    t.children = static_cast<int32_t*>(std::malloc(2 * sizeof(int32_t) * n));
    int32_t* heads2 = static_cast<int32_t*>(std::malloc(sizeof(int32_t) << 16));
    table->counts = static_cast<uint8_t*>(std::malloc(n));
    // Room for long_match_budget matches per position on average, taken whole: pages not
    // written to stay unused.
    int64_t capacity = int64_t{end} * long_match_budget + long_match_max_per_position;
    table->matches = static_cast<long_match*>(std::malloc(sizeof(long_match) * capacity));
    bool ok = t.heads && t.children && heads2 && heads3 && table->counts && table->matches;
    if (ok) {
        std::memset(t.heads, 0xFF, sizeof(int32_t) << hash4_bits);
        std::memset(heads3, 0xFF, sizeof(int32_t) << hash3_bits);
        std::memset(heads2, 0xFF, sizeof(int32_t) << 16);
        long_match candidates[3 + max_depth];
        int32_t depth = effort.depth < 1 ? 1 : effort.depth > max_depth ? max_depth : effort.depth;
        int32_t skip_to = 0; // positions below it are covered by a long match: insert only
        for (int32_t i = 0; i < end && ok; ++i) {
            table->counts[i] = 0; // until matches are listed here
            int32_t max_len = end - i;
            int32_t nice = effort.nice_length < max_len ? effort.nice_length : max_len;
            if (max_len >= 8 + 4) { // the tables' slots of a later position, fetched ahead
                __builtin_prefetch(&t.heads[hash4(data + i + 8)], 1);
                __builtin_prefetch(&heads3[hash3(data + i + 8)], 1);
            }
            int32_t prev2 = -1;
            if (max_len >= 2) {
                uint32_t key = uint32_t{data[i]} | uint32_t{data[i + 1]} << 8;
                prev2 = heads2[key];
                heads2[key] = i;
            }
            int32_t prev3 = -1;
            if (max_len >= 3) {
                uint32_t h = hash3(data + i);
                prev3 = heads3[h];
                heads3[h] = i;
            }
            if (i < skip_to) {
                if (max_len >= 4) tree_insert(&t, data, i, nice, nice, depth, nullptr);
                continue;
            }
            int32_t c = 0;
            for (int32_t d = 1; d <= 8 && d <= i; ++d)
                if (data[i - d] == data[i]) {
                    candidates[c++] = {1, -d};
                    break;
                }
            if (prev2 >= 0) candidates[c++] = {2, prev2 - i};
            if (prev3 >= 0 && std::memcmp(data + prev3, data + i, 3) == 0)
                candidates[c++] = {extend(data + prev3, data + i, 3, nice), prev3 - i};
            if (max_len >= 4) c += tree_insert(&t, data, i, max_len, nice, depth, candidates + c);
            if (c == 0) continue;
            long_match kept[long_match_max_per_position];
            // A position may take more than the average while earlier ones left room.
            int64_t room = int64_t{i + 1} * long_match_budget + long_match_max_per_position -
                           table->match_count;
            int32_t limit = room < long_match_max_per_position ? static_cast<int32_t>(room)
                                                               : long_match_max_per_position;
            int32_t k = keep_worth_pricing(candidates, c, limit, kept);
            std::memcpy(table->matches + table->match_count, kept, sizeof(long_match) * k);
            table->match_count += k;
            table->counts[i] = static_cast<uint8_t>(k);
            if (kept[k - 1].length >= nice) skip_to = i + kept[k - 1].length;
        }
    }
    std::free(t.heads);
    std::free(t.children);
    std::free(heads2);
    std::free(heads3);
    if (!ok) {
        release_long_matches(table);
        return false;
    }
    return true;
}

void release_long_matches(long_match_table* table) {
    std::free(table->counts);
    std::free(table->matches);
    *table = {};
}

} // namespace vandrel
