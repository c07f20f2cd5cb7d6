// Hash chain match finder: the plain scan's results without visiting every window position.
//
// The scan's outcome depends only on the candidates, nearest first, that could change its
// state: those longer than the best so far. This finder visits a superset of them in the same
// order and applies the scan's very test to each, so it returns the same length and distance.
//
// - The 8 nearest positions are scanned directly: only there can a 1-byte match pass the
//   limit table (both tables bar 1-byte matches beyond -8), unless the length cap is 1 or 2,
//   which is left to the plain scan outright.
// - Down to the 2-byte limit (-512 or -2048) every candidate of 2 bytes or more counts: they
//   are the chain of positions sharing the first 2 bytes with the current one.
// - Farther out only candidates of 3 bytes or more count: a chain of 3-byte keys.
// - Once the best length is L, only candidates of L + 1 bytes or more count: they all lie on
//   the chain of the longest key of at most L + 1 bytes. The walk starts on that chain and,
//   whenever a candidate is accepted, goes on along the chain for the new L from just below
//   that candidate; the positions it skips share fewer bytes and could change nothing.
// Chains of 3 bytes and more are hashed; a colliding position is only a candidate that fails
// the byte test. Links are 16-bit steps back, kept in a ring of 65536 per chain: more than the
// window reaches, so a link is never overwritten while its position can still be a candidate.
#include <cstdlib>
#include <cstring>
#include <utility>

#include "match/match_finder.h"

namespace vandrel {

namespace {

constexpr int chain_count = 8;
constexpr int32_t key_length[chain_count] = {2, 3, 4, 5, 6, 8, 12, 16};
static_assert(key_length[0] == 2 && key_length[1] == 3 && key_length[chain_count - 1] <= 32);
using all_chains = std::make_integer_sequence<int, chain_count>;
constexpr int32_t near_span = 8;        // positions scanned directly before the chains
constexpr int32_t max_reach = 0x8000;   // farthest window the chains serve
constexpr int32_t max_ring = 0x10000;   // > max_reach + near_span + 1
constexpr int32_t pair_heads = 0x10000; // the first chain: one head per pair of bytes
constexpr int32_t hashed_bits = 14;     // the others: few enough heads to stay in cache
constexpr int32_t hashed_heads = 1 << hashed_bits;
constexpr int32_t head_count = pair_heads + (chain_count - 1) * hashed_heads;

// The longest chain whose keys are at most n bytes (n >= 2).
inline int chain_for(int32_t n) {
    int c = 0;
    while (c + 1 < chain_count && key_length[c + 1] <= n) ++c;
    return c;
}

inline uint64_t load_bytes(const uint8_t* p, int32_t n) {
    uint64_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(n));
    return v;
}

// Index in the heads of the chain of the first key_length[C] bytes at p: the 2 bytes
// themselves for the first chain, a hash of hashed_bits bits for each of the others.
// With room, at least 32 bytes are readable at p: the key is then cut from whole 8-byte
// loads rather than assembled byte by byte.
template <int32_t n, bool room> inline uint64_t key_of(const uint8_t* p) {
    uint64_t v;
    if constexpr (room) {
        v = load_bytes(p, 8);
        if constexpr (n < 8) v &= (uint64_t{1} << (8 * n)) - 1;
    } else {
        v = load_bytes(p, n < 8 ? n : 8);
    }
    if constexpr (n > 8) v = (v ^ key_of<n - 8, room>(p + 8)) * 0xC2B2AE3D27D4EB4Full;
    return v;
}

// Index in the heads of the chain of the first key_length[C] bytes at p: the 2 bytes
// themselves for the first chain, a hash of hashed_bits bits for each of the others.
template <int C, bool room> inline uint32_t head_of(const uint8_t* p) {
    uint64_t v = key_of<key_length[C], room>(p);
    if constexpr (C == 0) {
        return static_cast<uint32_t>(v);
    } else {
        return pair_heads + (C - 1) * hashed_heads +
               static_cast<uint32_t>((v * 0x9E3779B97F4A7C15ull) >> (64 - hashed_bits));
    }
}

template <bool room, int... C>
inline uint32_t head_index_of(int c, const uint8_t* p, std::integer_sequence<int, C...>) {
    uint32_t h = 0;
    ((c == C ? (h = head_of<C, room>(p), 0) : 0), ...);
    return h;
}

// The same for the current position, where only length_cap bytes may be read.
inline uint32_t head_index(int c, const uint8_t* p, int32_t length_cap) {
    if (length_cap >= 32) return head_index_of<true>(c, p, all_chains{});
    return head_index_of<false>(c, p, all_chains{});
}

// Number of equal bytes of a and b from offset from on, stopping at cap.
inline int32_t common_length(const uint8_t* a, const uint8_t* b, int32_t from, int32_t cap) {
    int32_t i = from;
    while (i + 8 <= cap) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + (__builtin_ctzll(x ^ y) >> 3);
        i += 8;
    }
    while (i < cap && a[i] == b[i]) ++i;
    return i;
}

// Bit j set when the byte at offset best from low + j (j = 0 to 7) equals the one at that
// offset from cur.
inline uint32_t near_hits(const uint8_t* data, int32_t low, int32_t cur, int32_t best) {
    uint64_t x;
    std::memcpy(&x, data + low + best, 8);
    uint64_t z = x ^ (0x0101010101010101ull * data[cur + best]);
    // The high bit of every zero byte of z, exactly (no borrow between bytes), moved to bit 0
    // of its byte, then the 8 bits gathered into one byte.
    uint64_t zero =
        ~(((z & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | z) & 0x8080808080808080ull;
    return static_cast<uint32_t>(((zero >> 7) * 0x0102040810204080ull) >> 56);
}

struct search_state {
    int32_t best_len;  // L
    int32_t best_cost; // b
};

enum candidate_outcome { rejected, accepted, reached_cap };

// The scan's test of one candidate q.
inline candidate_outcome try_candidate(const uint8_t* data, int32_t weight, int32_t cur, int32_t q,
                                       int32_t length_cap, int32_t* distance,
                                       const match_limit_table& limits, search_state* s) {
    const uint8_t* here = data + cur;
    const uint8_t* cand = data + q;
    int32_t best = s->best_len;
    if (cand[best] != here[best]) return rejected;
    int32_t i = common_length(cand, here, 0, length_cap);
    if (i <= best) return rejected;
    int32_t d = q - cur;
    if (i >= length_cap) {
        *distance = d;
        return reached_cap;
    }
    int32_t c = distance_cost(d);
    if (c + weight * (best - i) - s->best_cost < 0 && (i > 10 || d >= limits[i - 1])) {
        s->best_len = i;
        s->best_cost = c;
        *distance = d;
        return accepted;
    }
    return rejected;
}

// Puts position q (its bytes at p) at the head of its chain C; its link goes to links[C].
template <int C, bool room>
inline void insert_one(int32_t* heads, uint16_t* links, const uint8_t* p, int32_t q) {
    uint32_t h = head_of<C, room>(p);
    // An empty head is far below 0, so its step back, like any beyond the ring, reads as none.
    uint32_t back = static_cast<uint32_t>(q - heads[h]);
    links[C] = static_cast<uint16_t>(back <= 0xFFFF ? back : 0);
    heads[h] = q;
}

template <bool room, int... C>
inline void insert_into(int32_t* heads, uint16_t* links, const uint8_t* p, int32_t q, int32_t avail,
                        std::integer_sequence<int, C...>) {
    ((room || avail >= key_length[C] ? insert_one<C, room>(heads, links, p, q) : void()), ...);
}

void insert_positions(match_index* ix, int32_t upto) {
    int32_t mask = ix->ring - 1;
    int32_t* heads = ix->heads;
    for (int32_t q = ix->next; q < upto; ++q) {
        // A position enters the chains whose keys fit before the end of the data.
        int32_t avail = ix->end - q;
        uint16_t* links = ix->links + (q & mask) * chain_count;
        if (avail >= 32)
            insert_into<true>(heads, links, ix->data + q, q, avail, all_chains{});
        else
            insert_into<false>(heads, links, ix->data + q, q, avail, all_chains{});
    }
    if (upto > ix->next) ix->next = upto;
}

// The next older position on chain c after q, or -1.
inline int32_t older(const match_index* ix, int c, int32_t q, int32_t mask) {
    uint16_t back = ix->links[(q & mask) * chain_count + c];
    return back != 0 ? q - back : -1;
}

} // namespace

bool match_index_start(match_index* ix, const uint8_t* data, int32_t end) {
    ix->data = data;
    ix->end = end;
    ix->next = 0;
#ifdef VANDREL_PLAIN_SCAN
    // The benchmark's reference build: no chains, every search the plain scan.
    ix->heads = nullptr;
    ix->links = nullptr;
    return false;
#endif
    int32_t ring = 64;
    while (ring < max_ring && ring < end) ring <<= 1;
    ix->ring = ring;
    size_t head_bytes = head_count * sizeof(int32_t);
    size_t link_bytes = chain_count * static_cast<size_t>(ring) * sizeof(uint16_t);
    ix->heads = static_cast<int32_t*>(std::malloc(head_bytes + link_bytes));
    if (ix->heads == nullptr) {
        ix->links = nullptr;
        return false;
    }
    ix->links = reinterpret_cast<uint16_t*>(ix->heads + head_count);
    std::memset(ix->heads, 0xC0, head_bytes); // every head 0xC0C0C0C0: no position
    return true;
}

void match_index_release(match_index* ix) {
    std::free(ix->heads);
    ix->heads = nullptr;
    ix->links = nullptr;
}

int32_t find_match(match_index* ix, int32_t weight, int32_t cur, int32_t window_start,
                   int32_t length_cap, int32_t* distance, const match_limit_table& limits) {
    const uint8_t* data = ix->data;
    // The chains serve only the calls they were built for; the rest go to the plain scan.
    if (ix->heads == nullptr || length_cap < 3 || cur + length_cap != ix->end ||
        limits[0] < -near_span || window_start < cur - max_reach || window_start < 0 ||
        ix->next > cur - near_span) {
        return find_match_scan(data, weight, cur, window_start, length_cap, distance, limits);
    }
    int32_t chain_low = cur - near_span; // the chains hold positions below this
    // Positions beyond the reach of this and every later search need not enter the chains.
    if (ix->next < cur - max_reach) ix->next = cur - max_reach;
    insert_positions(ix, chain_low);

    search_state s = {0, 30};
    // The nearest positions, as the scan visits them.
    int32_t near_end = chain_low > window_start ? chain_low : window_start;
    if (near_end == chain_low) {
        // All 8 in the window: only those whose byte at offset best matches can change
        // anything, and they are found 8 at a time (again after each acceptance).
        uint32_t hits = near_hits(data, chain_low, cur, s.best_len);
        while (hits != 0) {
            int j = 31 - __builtin_clz(hits); // the nearest left
            candidate_outcome r =
                try_candidate(data, weight, cur, chain_low + j, length_cap, distance, limits, &s);
            if (r == reached_cap) return length_cap;
            uint32_t farther = (1u << j) - 1;
            hits = r == accepted ? near_hits(data, chain_low, cur, s.best_len) & farther
                                 : hits & farther;
        }
    } else {
        for (int32_t q = cur - 1; q >= near_end; --q) {
            if (try_candidate(data, weight, cur, q, length_cap, distance, limits, &s) ==
                reached_cap)
                return length_cap;
        }
    }
    if (chain_low <= window_start) return s.best_len;

    const uint8_t* here = data + cur;
    int32_t mask = ix->ring - 1;
    // Below pair_low a candidate needs 3 bytes; from it up, 2.
    int32_t pair_low = cur + limits[1];
    if (pair_low < window_start) pair_low = window_start;
    if (pair_low > chain_low) pair_low = chain_low;

    int32_t need = s.best_len + 1;
    if (need < (pair_low < chain_low ? 2 : 3)) need = pair_low < chain_low ? 2 : 3;
    int c = chain_for(need);
    int32_t q = ix->heads[head_index(c, here, length_cap)];
    for (int pass = 0; pass < 2; ++pass) {
        int32_t low = pass == 0 ? pair_low : window_start;
        while (q >= low) {
            candidate_outcome r =
                try_candidate(data, weight, cur, q, length_cap, distance, limits, &s);
            if (r == reached_cap) return length_cap;
            if (r == accepted) {
                // Now only candidates of best_len + 1 bytes count. The chain of that key,
                // below q, holds them all: restart there, past its entries nearer than q.
                int better = chain_for(s.best_len + 1);
                if (better > c) {
                    c = better;
                    int32_t next = ix->heads[head_index(c, here, length_cap)];
                    while (next >= q) next = older(ix, c, next, mask);
                    q = next;
                    continue;
                }
            }
            q = older(ix, c, q, mask);
        }
        if (pass == 0 && key_length[c] < 3) {
            // Past the 2-byte limit: restart on the 3-byte chain (or longer) below it.
            need = s.best_len + 1 > 3 ? s.best_len + 1 : 3;
            c = chain_for(need);
            q = ix->heads[head_index(c, here, length_cap)];
            while (q >= pair_low) q = older(ix, c, q, mask);
        }
    }
    return s.best_len;
}

} // namespace vandrel
