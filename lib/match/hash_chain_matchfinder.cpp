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
// - With a weight of 12 or more (the codecs'), a 2-byte candidate from the chains (9 or more
//   positions away: a distance cost of 3 to 14) never beats one of 3 bytes or more anywhere in
//   the window that passes the scan's test, which is worth at least a weight more in length for
//   at most 11 more in cost. So such a search walks the 3-byte chain first, over the whole
//   window, counting only candidates of more than 2 bytes, and the pair chain only when it
//   accepted none: there the first candidate accepted is the answer.
// - Once the best length is L, only candidates of L + 1 bytes or more count: they all lie on
//   the chain of the longest key of at most L + 1 bytes. The walk starts on that chain and,
//   whenever a candidate is accepted, goes on along the chain for the new L from just below
//   that candidate; the positions it skips share fewer bytes and could change nothing.
// - The look-ahead question (find_match_longer: is the best here longer than m?) needs only the
//   candidates of m + 1 bytes or more: the nearest positions and the chain of the longest key of
//   at most m + 1 bytes. When none is there the answer is no. When one is, the search takes over
//   from it under a floor of m: past the nearest positions only candidates of more than m bytes
//   count, each weighed against the best as the scan would (the shorter ones it passes over
//   decide nothing about them, see longer_match). A key with a tree asks its tree the same way.
// - Periodic data (runs of one byte, or a pattern of up to 16 bytes repeated) puts thousands of
//   positions on one chain. When the current bytes open with such a stretch, the candidates in
//   each earlier stretch of the same pattern and phase have lengths that follow from where they
//   stand in it: those no longer than the best are stepped over, the others weighed without
//   measuring, and a climb of ever longer, each accepted, candidates taken in one step (each is
//   a period longer and at most a few cost units farther, so each passes the cost test). The
//   cost of a search is then about one step per earlier stretch rather than one per position.
// - A stretch of searches after one that found nothing (find_next_match) mostly finds nothing
//   more: at each position the search's first candidates are looked for on their bytes (a
//   nearest position sharing the first byte, one sharing 2 bytes down to the 2-byte limit or 3
//   bytes below it), and the search runs only where there is one.
// - Where the walk on the 16-byte chain runs long (repetitive text: hundreds of positions share
//   their first 16 bytes and part ways just past the current match), that key gets a binary
//   tree of its positions (binary_tree_matchfinder.h): its descent meets the nearest candidate of
//   each length up to 64 bytes, and past those, the list of positions sharing all 64.
// - A buffer keeps up the chains of 6- to 16-byte keys only while its searches want them: where
//   hardly any walk needs one (incompressible data, some photographs), positions stop entering it
//   and the walks that do take the longest chain below it, which holds the same candidates in the
//   same order among others. A chain taken up again serves once it holds every position in reach.
//   The 6-, 8- and 11-byte chains may also be left out below a longer one that is kept (logs and
//   JSON, whose walks want the 16-byte chain and the shortest ones but seldom those), but only
//   after a long quiet stretch (the 11-byte one beside another gap): each time one is taken up
//   again, the walks that want it take the chain below it for a window of positions. Such a gap is
//   judged by what it costs: the steps the look-ahead question's long walks wanting it take on the
//   chain standing in for it are counted, and once they cost more than putting the positions into
//   it would, it is taken up again, and left out again only after a longer quiet stretch.
//   An index whose first search lies past a window of positions (a range of the parallel pass)
//   starts with the 6- and 8-byte chains out of that window; its first few hundred walks decide
//   which get it after all (in one pass over the window, serving at once), the others stay gaps,
//   and one taken up later gets the last window at once too. The pair chain, walked no further
//   back than the 2-byte limit's reach, takes only that last part of the window.
// Every chain is hashed; a colliding position is only a candidate that fails the byte test. A
// buffer too small to fill the heads gets narrower ones, so its start-up is in proportion to it.
// Heads and links are 16 bits wide so the whole index (784 KiB) stays in a core's
// second-level cache: a head holds its position mod 65536, as does a link for the next older
// position (read back against the position that links to it), and links are kept in a ring of one
// window per chain, so a link is never overwritten while its position can still be a candidate.
// Each chain's ring is a block of its own: a walk along one chain touches only that chain's links.
// A candidate is dismissed first on the 8 bytes up to the best length (one compare), which also
// dismisses most of the periodic candidates that match at that offset but not just before it.
// Heads are refreshed so that none reads as newer than it is (those of the chains kept; a chain
// taken up again starts from stale heads); even one that did could only add candidates that fail
// the byte test, since every position sharing the key is on the chain ahead of it.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VANDREL_AVX2_REFRESH 1
#endif

#include "entry/buffers.h"
#include "match/binary_tree_matchfinder.h"
#include "match/match_finder.h"

namespace vandrel {

namespace {

constexpr int chain_count = 7;
constexpr int32_t key_length[chain_count] = {2, 3, 4, 6, 8, 11, 16};
static_assert(key_length[0] == 2 && key_length[1] == 3);
static_assert(key_length[chain_count - 1] <= 16); // keys are cut from two 8-byte loads
constexpr int32_t near_span = 8;                  // positions scanned directly before the chains
constexpr int32_t max_reach = 0x8000;             // farthest window the chains serve
constexpr int32_t pair_reach = 2048;              // farthest 2-byte limit the pair chain serves

// Per chain, the bits of its hash: the pair chain serves only the 2-byte limit's reach.
constexpr int head_bits[chain_count] = {13, 16, 15, 14, 14, 14, 14};
constexpr uint32_t head_base_of(int c) {
    return c == 0 ? 0 : head_base_of(c - 1) + (1u << head_bits[c - 1]);
}
constexpr auto head_base = [] {
    std::array<uint32_t, chain_count> b{};
    for (int c = 0; c < chain_count; ++c) b[c] = head_base_of(c);
    return b;
}();
constexpr size_t head_count = head_base_of(chain_count - 1) + (1u << head_bits[chain_count - 1]);
// A buffer of less than 12 KiB uses every chain's heads 3 bits narrower: the first eighth of
// each chain's heads, about one per position. Only the heads in use are filled, refreshed and
// touched, so start-up (filling, and the page faults of first touching them) stays in
// proportion to the buffer. A larger one takes its index on a huge page (huge_index_input), so
// the full heads cost it no faults, and their fewer collisions save the walks more than the
// narrower heads' filling would (a 16 KiB table 5% of its instructions, a 30 KiB XML file 2.4%,
// a 60 KiB binary 2%).
constexpr int max_shrink = 3;
static_assert(max_shrink < 13); // no chain's heads narrower than one bit
static_assert(huge_index_input == 12 * 1024);
constexpr int shrink_for(int32_t end) { return end < huge_index_input ? max_shrink : 0; }

// Calls f with the head form of the index as a constant: f(std::integral_constant<int, S>).
template <typename F> inline decltype(auto) with_shrink(int shrink, F&& f) {
    if (shrink == max_shrink) return f(std::integral_constant<int, max_shrink>{});
    return f(std::integral_constant<int, 0>{});
}

// A head is read back against the insertion frontier; every refresh_period positions, heads
// older than stale_age are set to exactly stale_age, so no head ages past 65535 and none
// aliases a newer position. A search sees positions at most max_reach - near_span old.
constexpr int32_t ring = 0x8000; // links per chain: a window's positions
constexpr int32_t stale_age = 0x7FFF;
constexpr int32_t refresh_period = 0x8000;
static_assert(stale_age > max_reach - near_span && stale_age + refresh_period <= 0xFFFF);
static_assert(ring >= max_reach && pair_reach < max_reach);
// Each chain's ring starts a cache line further into the sets than the one before: a position's
// links, stored together, then fall into different sets of the first-level cache rather than
// all into one (the rings are 64 KiB each).
constexpr int32_t link_stride = ring + 32;
constexpr size_t link_count = size_t{link_stride} * chain_count;
// The chain whose heads are the roots of the trees (binary_tree_matchfinder.h).
constexpr int tree_chain = chain_count - 1;
static_assert(key_length[tree_chain] == 16 && binary_tree::tree_key >= 16);
static_assert(binary_tree::tree_ring == ring && stale_age + 1 == ring);
// A key's tree is built when a walk along its chain takes this many steps; from then on the
// positions of that key enter it when a search is about to use it (those that entered the chain
// since), so keys seldom walked far cost nothing, and a tree costs only where it is used. A key
// whose positions come far faster than searches use its tree (more than tree_catch_up at once,
// or tree_build_limit for a tree begun afresh) loses it, and gets it again only after
// tree_cooldown more walks that long. Putting a position in costs about as much as ten chain
// steps (a descent of about that depth), so a tree that takes in over a hundred positions at
// one use mostly costs more than walking its chain would; the cooldown is long enough that
// such a key is not rebuilt every few walks only to be dropped again (both values measured,
// docs/performance.md).
constexpr int32_t tree_build_steps = 128;
constexpr int32_t tree_catch_up = 128, tree_build_limit = 4096, tree_cooldown = 64;
// The trees' memory: children, then the lists of equal keys, the roots per head, and the
// positions of a key while they are put in its tree.
constexpr size_t tree_bytes = 2 * size_t{ring} * sizeof(int32_t) + size_t{ring} * sizeof(uint16_t) +
                              (sizeof(int32_t) << head_bits[tree_chain]) +
                              size_t{ring} * sizeof(int32_t);
// The index is one block: the heads, the links, then room for the trees, which is touched only
// from the first tree on (a buffer that never gets one costs no more pages than before).
constexpr size_t chains_bytes = (head_count + link_count) * sizeof(uint16_t);
static_assert(chains_bytes % 64 == 0); // the trees' room starts on a cache line
constexpr size_t index_bytes = chains_bytes + tree_bytes;
constexpr size_t huge_index_bytes = size_t{1} << 21; // one huge page
static_assert(index_bytes <= huge_index_bytes);
// Roots that are no position: no_tree, the key has none; below it, cooling down for
// no_tree - root more long walks.
constexpr int32_t no_tree = -2;

// The chains from first_optional on are kept up only while searches want them. Every
// choice_period positions the walks since the last choice that wanted each chain are counted
// (a choice is made only after min_walks walks): the next chain is taken up when more than
// 1 / take_share of them wanted it or a longer one, the longest kept chain dropped when fewer
// than 1 / drop_share did at drop_after choices in a row. The 16-byte chain is kept once any
// key has a tree (a tree needs every position of its key). A walk that wants a
// chain not serving takes the longest one below it that serves: its keys are shorter, so it
// holds every candidate of the wanted chain in the same order, among others that fail the byte
// test. A chain taken up at P holds every position from P on, and serves searches once no
// search reaches below P (its older links lead to positions from before it was dropped).
constexpr int first_optional = 3;
constexpr int32_t choice_period = 4096;
constexpr int32_t drop_share = 128, take_share = 8;
constexpr int32_t min_walks = 32, drop_after = 8;
// The middle chains, from first_optional to last_gap (6, 8 and 11 bytes), below the longest kept
// one: one is left out (a gap) when fewer than 1 / gap_share[c] of the walks wanted it at
// wait[c] choices in a row (gap_after[c] at first), and taken up again when more than
// 1 / gap_take_share did, or when the walks that want it take too many steps on the chain
// standing in for it. Those steps are counted on the look-ahead question's long walks (past 16
// steps; the full search's walks are not counted, which would cost its loop more than it tells),
// fading by 1 / detour_decay a choice, so the count is about that of the last window of
// positions: past detour_limit steps a choice on average the gap costs more than it saves (a
// step costs about as much as putting a position into one chain). A window, since a chain taken
// up serves only a window later and the stand-in walks go on meanwhile: a burst of long walks
// over a choice or two does not pay for that. A chain taken up for its steps waits twice as
// many quiet choices (up to max_wait) before it is left out again.
// The 11-byte chain is left out only while another chain is out: alone, its gap would move every
// insertion from the inline form for all seven chains to the out-of-line one, which costs about
// what the chain saves where most calls put in a single position. Beside another gap it goes at
// its first quiet choice: that gap already took a long quiet stretch, and the insertion is out of
// line already.
constexpr int last_gap = 5;
constexpr int32_t gap_share[last_gap + 1] = {0, 0, 0, 32, 32, 10};
constexpr int32_t gap_after[last_gap + 1] = {0, 0, 0, 32, 32, 1};
constexpr int32_t gap_take_share = 16, max_wait = 1024;
constexpr int32_t detour_limit = choice_period, detour_decay = ring / choice_period;
constexpr int32_t detour_total = detour_decay * detour_limit; // the faded count's limit
static_assert(last_gap < tree_chain && key_length[last_gap] == 11);
static_assert(first_optional >= 2 && refresh_period % choice_period == 0);

// The longest chain whose keys are at most n bytes, for n from 2 up (entry n).
constexpr int chain_for_length(int32_t n) {
    int c = 0;
    while (c + 1 < chain_count && key_length[c + 1] <= n) ++c;
    return c;
}
constexpr int32_t longest_key = key_length[chain_count - 1];
constexpr auto chain_table = [] {
    struct {
        uint8_t c[longest_key + 1];
    } t{};
    for (int32_t n = 0; n <= longest_key; ++n) t.c[n] = static_cast<uint8_t>(chain_for_length(n));
    return t;
}();
inline int chain_for(int32_t n) { return n >= longest_key ? chain_count - 1 : chain_table.c[n]; }

inline uint64_t load_bytes(const uint8_t* p, int32_t n) {
    uint64_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(n));
    return v;
}

// The first 16 bytes at p as two words, zero past the avail readable ones.
inline void load_key_bytes(const uint8_t* p, int32_t avail, uint64_t* v0, uint64_t* v1) {
    if (avail >= 16) {
        *v0 = load_bytes(p, 8);
        *v1 = load_bytes(p + 8, 8);
    } else {
        *v0 = load_bytes(p, avail < 8 ? avail : 8);
        *v1 = avail > 8 ? load_bytes(p + 8, avail - 8) : 0;
    }
}

constexpr uint64_t low_bytes(int32_t n) {
    return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1;
}

// The top `bits` bits of P below 8n, for a key of n = 2 to 4 bytes: the same bits from a 32-bit
// product of the first word by the constant's low 8n bits, moved to the top (the bits of P
// below 8n are the n-byte key's product mod 2^(8n)). One multiply by an immediate and one shift,
// where P's bits cost a copy and one or two shifts, and no 64-bit product is needed.
[[gnu::always_inline]] inline uint32_t short_key_bits(uint64_t v0, int n, int bits) {
    const uint32_t top = static_cast<uint32_t>(0x9E3779B97F4A7C15ull & low_bytes(n))
                         << (32 - 8 * n);
    return (static_cast<uint32_t>(v0) * top) >> (32 - bits);
}

// Index in the heads of chain c for the key of the 16 bytes v0, v1: its first key_length[c]
// bytes hashed. One product P of the first word serves every key of up to 8 bytes: bits below
// 8n of P depend on the first n bytes alone, and P mod 2^(8n) is a one-to-one map of them, so
// the top bits below 8n are an even hash of an n-byte key (each head gets the same number of
// keys). The longer keys add to P a product of the second word by a constant shifted so that
// only their m bytes past the first 8 reach it (the product's bits from 64 - 8m up are those
// of the m bytes' product mod 2^(8m), moved to the top), and take the sum's top bits: a plain
// XOR of the two words would send every key of two equal halves (a run of any one byte, any
// period dividing 8) to one head. A small buffer has all its heads shrink bits narrower: each
// chain uses the first part of its heads, and only that part is filled and touched. A chain of
// keys of up to 4 bytes known at compile time takes short_key_bits.
constexpr uint64_t first_factor = 0x9E3779B97F4A7C15ull, second_factor = 0xC2B2AE3D27D4EB4Full;
template <int S> [[gnu::always_inline]] inline size_t head_at(int c, uint64_t v0, uint64_t v1) {
    struct key_forms {
        uint8_t shift[chain_count];   // the bits of P above the key's, shifted out
        uint64_t factor[chain_count]; // the second word's factor: 0, or for m bytes past the
                                      // first 8 second_factor shifted up by 64 - 8m
    };
    static constexpr key_forms forms = [] {
        key_forms f{};
        for (int k = 0; k < chain_count; ++k) {
            f.shift[k] = static_cast<uint8_t>(key_length[k] < 8 ? 64 - 8 * key_length[k] : 0);
            f.factor[k] =
                key_length[k] > 8 ? second_factor << (64 - 8 * (key_length[k] - 8)) % 64 : 0;
        }
        return f;
    }();
    if (__builtin_constant_p(c) && c >= 0 && c < chain_count && key_length[c] <= 4)
        return size_t{head_base[c]} + short_key_bits(v0, key_length[c], head_bits[c] - S);
    const uint64_t key = ((v0 * first_factor) << forms.shift[c]) + v1 * forms.factor[c];
    return size_t{head_base[c]} + static_cast<size_t>(key >> (64 - head_bits[c] + S));
}
// head_at as the 32-bit index the searches keep.
template <int S> [[gnu::always_inline]] inline uint32_t head_of(int c, uint64_t v0, uint64_t v1) {
    return static_cast<uint32_t>(head_at<S>(c, v0, v1));
}
// The index among chain C's own heads (head_at less head_base[C]) for a chain known at compile
// time. A key of 9 to 12 bytes takes its second word's term from a 32-bit product by an
// immediate (its top 8m bits are the m bytes' product by second_factor mod 2^(8m)) moved to
// the top half: the same term as head_at's, with no copy and mask of the word.
template <int S, int C> [[gnu::always_inline]] inline size_t head_in(uint64_t v0, uint64_t v1) {
    constexpr int n = key_length[C], bits = head_bits[C] - S;
    static_assert(bits <= 16);
    if constexpr (n <= 4) {
        return short_key_bits(v0, n, bits);
    } else if constexpr (n > 8 && n <= 12) {
        constexpr uint32_t low = static_cast<uint32_t>(second_factor << (32 - 8 * (n - 8)));
        const uint64_t term = uint64_t{static_cast<uint32_t>(v1) * low} << 32;
        return static_cast<size_t>((v0 * first_factor + term) >> (64 - bits));
    } else {
        return head_at<S>(C, v0, v1) - head_base[C];
    }
}

#if defined(__SSE2__)
// run_start's rest for a long run: 32 bytes a step while they are all b, then the 16 with the
// first other byte. Out of line: most runs end within the first few words.
[[gnu::noinline]] int32_t long_run_start(const uint8_t* data, int32_t p, int32_t low, uint8_t b) {
    const __m128i all = _mm_set1_epi8(static_cast<char>(b));
    auto unequal = [&](int32_t at) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, all))) ^ 0xFFFFu;
    };
    while (p - 32 >= low) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p - 32));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p - 16));
        if (_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, all), _mm_cmpeq_epi8(y, all))) !=
            0xFFFF) {
            // The highest byte other than b, in the upper 16 if any: the run starts past it.
            uint32_t m = unequal(p - 16);
            if (m != 0) return p + 16 - __builtin_clz(m);
            return p - __builtin_clz(unequal(p - 32));
        }
        p -= 32;
    }
    const uint64_t all_b = 0x0101010101010101ull * b;
    while (p - 8 >= low) {
        uint64_t x;
        std::memcpy(&x, data + p - 8, 8);
        if (x != all_b) return p - (__builtin_clzll(x ^ all_b) >> 3);
        p -= 8;
    }
    while (p > low && data[p - 1] == b) --p;
    return p;
}
#endif

// The lowest index, not below low, from which bytes equal to b run up to q inclusive.
[[gnu::always_inline]] inline int32_t run_start(const uint8_t* data, int32_t q, int32_t low,
                                                uint8_t b) {
    const uint64_t all_b = 0x0101010101010101ull * b;
    int32_t p = q;
    for (int words = 0; p - 8 >= low; ++words) {
#if defined(__SSE2__)
        if (words == 4) return long_run_start(data, p, low, b);
#endif
        uint64_t x;
        std::memcpy(&x, data + p - 8, 8);
        if (x != all_b) return p - (__builtin_clzll(x ^ all_b) >> 3);
        p -= 8;
    }
    while (p > low && data[p - 1] == b) --p;
    return p;
}

constexpr int32_t max_period = 16; // periods the periodic steps serve
static_assert(max_period == 16, "short_period reads two 8-byte words: periods of 1 to 16");

// Whether the first n bytes at a (n from 1 to max_period) are those of the 16 bytes v0, v1.
// Reads 8 bytes at a, 16 when n > 8.
inline bool same_start(const uint8_t* a, uint64_t v0, uint64_t v1, int32_t n) {
    uint64_t x;
    std::memcpy(&x, a, 8);
    if (n <= 8) return ((x ^ v0) & low_bytes(n)) == 0;
    uint64_t y;
    std::memcpy(&y, a + 8, 8);
    return x == v0 && ((y ^ v1) & low_bytes(n - 8)) == 0;
}

// The smallest p from 1 to max_period whose first p bytes at here repeat at once (here[p, 2p)
// equals here[0, p)), or 0 when there is none within the length cap (at least 3). v0 and v1
// hold the first 16 bytes, zero past the length cap.
[[gnu::always_inline]] inline int32_t short_period(const uint8_t* here, uint64_t v0, uint64_t v1,
                                                   int32_t length_cap) {
    if (here[1] == here[0]) return 1;
    if (length_cap < 4) return 0;
    // Candidates p: the byte at p equals the first one (p from 2 to 8).
    uint64_t shifted = (v0 >> 8) | (v1 << 56); // bytes 1 to 8
    uint64_t z = shifted ^ (0x0101010101010101ull * here[0]);
    uint64_t zero =
        ~(((z & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | z) & 0x8080808080808080ull;
    zero &= ~uint64_t{0x80}; // p = 1 was tested above
    while (zero != 0) {
        int32_t p = (__builtin_ctzll(zero) >> 3) + 1;
        if (2 * p > length_cap) return 0;
        // Bytes p to p + 7 (only those below 2p, all within the cap, are compared).
        uint64_t again = p == 8 ? v1 : (v0 >> (8 * p)) | (v1 << (64 - 8 * p));
        if (((again ^ v0) & low_bytes(p)) == 0) return p;
        zero &= zero - 1;
    }
    // Periods of 9 to 16: the first 8 bytes again at p, then the rest of the period.
    if (length_cap < 18) return 0;
    uint64_t far;
    std::memcpy(&far, here + 9, 8);
    z = far ^ (0x0101010101010101ull * here[0]);
    zero = ~(((z & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | z) & 0x8080808080808080ull;
    while (zero != 0) {
        int32_t p = (__builtin_ctzll(zero) >> 3) + 9;
        if (2 * p > length_cap) return 0;
        uint64_t again;
        std::memcpy(&again, here + p, 8);
        if (again == v0 && std::memcmp(here + 8, here + p + 8, static_cast<size_t>(p - 8)) == 0)
            return p;
        zero &= zero - 1;
    }
    return 0;
}

// The lowest index, not below low and a whole number of periods below q, from which the bytes
// repeat with the given period up to q: data[k] == data[k + period] for every k in between.
[[gnu::always_inline]] inline int32_t periodic_start(const uint8_t* data, int32_t q, int32_t low,
                                                     int32_t period) {
    if (period == 1) return run_start(data, q, low, data[q]);
    int32_t p = q; // data[k] == data[k + period] for k in [p, q)
    for (;;) {
        if (p - 8 < low) {
            while (p > low && data[p - 1] == data[p - 1 + period]) --p;
            break;
        }
        uint64_t x, y;
        std::memcpy(&x, data + p - 8, 8);
        std::memcpy(&y, data + p - 8 + period, 8);
        if (x != y) {
            p -= __builtin_clzll(x ^ y) >> 3;
            break;
        }
        p -= 8;
    }
    return q - (q - p) / period * period;
}

// Bit j set when the byte at offset best from low + j (j = 0 to 7) equals the one at that
// offset from cur.
// With SSE2 one byte compare of the 8 and its mask; without, the same bits from one word.
inline uint32_t near_hits(const uint8_t* data, int32_t low, int32_t cur, int32_t best) {
#if defined(__SSE2__)
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + low + best));
    const __m128i b = _mm_set1_epi8(static_cast<char>(data[cur + best]));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, b))) & 0xFF;
#else
    uint64_t x;
    std::memcpy(&x, data + low + best, 8);
    uint64_t z = x ^ (0x0101010101010101ull * data[cur + best]);
    // The high bit of every zero byte of z, exactly (no borrow between bytes), moved to bit 0
    // of its byte, then the 8 bits gathered into one byte.
    uint64_t zero =
        ~(((z & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | z) & 0x8080808080808080ull;
    return static_cast<uint32_t>(((zero >> 7) * 0x0102040810204080ull) >> 56);
#endif
}

// Whether the first n bytes at a and b are equal (n at least 0), compared 8 at a time: the last
// word may run up to 7 bytes past n, which the callers have checked equal already.
[[gnu::always_inline]] inline bool same_words(const uint8_t* a, const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    return true;
}

// distance_cost for a distance within the chains' reach (-max_reach to -1), without its
// branches: -d - 1 is below 2^30, and for d = -1 the set low bit gives 0.
inline int32_t reach_cost(int32_t d) { return 31 - __builtin_clz(~static_cast<uint32_t>(d) | 1u); }
static_assert(max_reach < (1 << 30));

// Whether the candidate at cand matches more than `than` bytes at here: the byte at offset than
// first (the 8 bytes up to it once than is 7 or more), then the bytes before it. Once the 8 bytes
// up to offset than are equal, those before them are compared in whole words (the last one
// overlapping the 8 already compared, all within the than + 1 bytes asked): no byte-by-byte tail.
[[gnu::always_inline]] inline bool longer_than(const uint8_t* cand, const uint8_t* here,
                                               int32_t than) {
    if (than >= 7) {
        uint64_t x, y;
        std::memcpy(&x, cand + than - 7, 8);
        std::memcpy(&y, here + than - 7, 8);
        if (x != y) return false;
        return same_words(cand, here, than - 7);
    }
    if (cand[than] != here[than]) return false;
    return common_length(cand, here, 0, than + 1) > than;
}

// common_length from 0 to cap: the first word, then 16 bytes a compare while 16 remain (SSE2),
// the rest as common_length. It measures a candidate that passed its first test and the
// periodic stretches, whose lengths run past the first word.
[[gnu::always_inline]] inline int32_t match_length(const uint8_t* a, const uint8_t* b,
                                                   int32_t cap) {
#if defined(__SSE2__)
    int32_t i = 0;
    if (cap >= 8) {
        // Short matches end in the first word.
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return static_cast<int32_t>(__builtin_ctzll(x ^ y) >> 3);
        i = 8;
    }
    for (; i + 16 <= cap; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const uint32_t differ =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) ^ 0xFFFFu;
        if (differ != 0) return i + __builtin_ctz(differ);
    }
    return common_length(a, b, i, cap);
#else
    return common_length(a, b, 0, cap);
#endif
}

// Where the look-ahead question hands over to the search: only candidates of more than floor
// bytes count, and on chain `chain` the walk goes on from position `at` (the newer ones on it
// are no longer than floor); any other chain is walked from its head. v0, v1: the current key
// bytes, as the question read them.
struct resumed {
    int32_t floor;
    int chain;
    int32_t at;
    uint64_t v0, v1;
};

struct search_state {
    int32_t best_len;  // L
    int32_t best_cost; // b
    // Only candidates of more than floor bytes count (floor >= L): L itself in a search, the
    // length to beat in the look-ahead question until it finds one.
    int32_t floor;
};

enum candidate_outcome { rejected, accepted, reached_cap };

// The scan's test of one candidate q; under a floor (floored), of one of more than s->floor
// bytes. Tested: the caller has compared the bytes of the first test (the one at offset best,
// or the 8 up to it) and found them equal.
template <bool floored = false, bool tested = false>
[[gnu::always_inline]] inline candidate_outcome
try_candidate(const uint8_t* data, int32_t weight, int32_t cur, int32_t q, int32_t length_cap,
              int32_t* distance, const match_limit_table& limits, search_state* s) {
    const uint8_t* here = data + cur;
    const uint8_t* cand = data + q;
    int32_t best = floored ? s->floor : s->best_len;
    if (tested) {
        // The caller has made the first test below.
    } else if (best >= 7) {
        // The 8 bytes up to offset best at once: a candidate differing in any of them is no
        // longer than the floor.
        uint64_t x, y;
        std::memcpy(&x, cand + best - 7, 8);
        std::memcpy(&y, here + best - 7, 8);
        if (x != y) return rejected;
    } else if (cand[best] != here[best]) {
        return rejected;
    }
    int32_t i = match_length(cand, here, length_cap);
    if (i <= best) return rejected;
    int32_t d = q - cur;
    if (i >= length_cap) {
        *distance = d;
        return reached_cap;
    }
    int32_t c = reach_cost(d);
    if (c + weight * (s->best_len - i) - s->best_cost < 0 && (i > 10 || d >= limits[i - 1])) {
        s->best_len = i;
        s->best_cost = c;
        if (floored) s->floor = i;
        *distance = d;
        return accepted;
    }
    return rejected;
}

inline int32_t* trees_room(const match_index* ix) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(ix->heads) + chains_bytes);
}
// Per position mod 32768, the next older one with the same tree_key bytes (binary_tree).
inline uint16_t* tree_lists(const match_index* ix) {
    return reinterpret_cast<uint16_t*>(ix->tree + 2 * ring);
}
// Per head of the 16-byte chain: the root of its key's tree (its newest position put in,
// binary_tree::no_node when empty), or no_tree.
inline int32_t* tree_roots(const match_index* ix) {
    return reinterpret_cast<int32_t*>(tree_lists(ix) + ring);
}
inline int32_t* tree_scratch(const match_index* ix) {
    return tree_roots(ix) + (size_t{1} << head_bits[tree_chain]);
}
inline bool has_tree(const match_index* ix, uint32_t h) {
    return ix->tree != nullptr && tree_roots(ix)[h - head_base[tree_chain]] > no_tree;
}

// Position of a 16-bit head read against the frontier r.
inline int32_t stamp_position(uint16_t stamp, int32_t r) {
    return r - static_cast<uint16_t>(r - stamp);
}

// Sets every head in use older than stale_age, seen from r, to exactly that age: a head of age
// a gains a - stale_age when that is above 0 (r - a + a - stale_age is r - stale_age). With
// SSE2, and stale_age 32767: a head v less b = r - stale_age is stale_age - a (mod 2^16), which
// read as a signed word is negative exactly when a > stale_age, so max(v - b, 0) + b (signed) is
// the refreshed head, three operations for 8 heads with no copy; 32 heads a step. Every chain's
// heads in use, and its first head's index, are a multiple of 32 (at least 2^10 of them). Only
// the chains of the set `chains` (bit c for chain c): the heads of the others are not read
// until their chain is taken up again, and then they are all made stale first. A processor with
// AVX2 takes the same steps on 16 heads at once, 64 a step (refresh_heads_wide): half the
// instructions.
#if defined(VANDREL_AVX2_REFRESH)
[[gnu::target("avx2")]] void refresh_heads_wide(uint16_t* heads, int shrink, int32_t r,
                                                uint32_t chains) {
    static_assert(stale_age == 0x7FFF); // the sign of v - b tells a stale head
    const __m256i base = _mm256_set1_epi16(static_cast<short>(r - stale_age));
    const __m256i zero = _mm256_setzero_si256();
    for (int c = 0; c < chain_count; ++c) {
        if (((chains >> c) & 1) == 0) continue;
        __m256i* h = reinterpret_cast<__m256i*>(heads + head_base[c]);
        for (size_t k = 0, n = size_t{1} << (head_bits[c] - shrink - 4); k < n; k += 4) {
            for (size_t j = k; j < k + 4; ++j) {
                __m256i v = _mm256_loadu_si256(h + j);
                v = _mm256_add_epi16(_mm256_max_epi16(_mm256_sub_epi16(v, base), zero), base);
                _mm256_storeu_si256(h + j, v);
            }
        }
    }
}
#endif
void refresh_heads(uint16_t* heads, int shrink, int32_t r, uint32_t chains) {
    static_assert(*std::min_element(head_bits, head_bits + chain_count) - max_shrink >= 10);
#if defined(VANDREL_AVX2_REFRESH)
    if (__builtin_cpu_supports("avx2")) return refresh_heads_wide(heads, shrink, r, chains);
#endif
#if defined(__SSE2__)
    static_assert(stale_age == 0x7FFF); // the sign of v - b tells a stale head
    const __m128i base = _mm_set1_epi16(static_cast<short>(r - stale_age));
    const __m128i zero = _mm_setzero_si128();
    for (int c = 0; c < chain_count; ++c) {
        if (((chains >> c) & 1) == 0) continue;
        __m128i* h = reinterpret_cast<__m128i*>(heads + head_base[c]);
        for (size_t k = 0, n = size_t{1} << (head_bits[c] - shrink - 3); k < n; k += 4) {
            for (size_t j = k; j < k + 4; ++j) {
                __m128i v = _mm_loadu_si128(h + j);
                v = _mm_add_epi16(_mm_max_epi16(_mm_sub_epi16(v, base), zero), base);
                _mm_storeu_si128(h + j, v);
            }
        }
    }
#else
    for (int c = 0; c < chain_count; ++c) {
        if (((chains >> c) & 1) == 0) continue;
        uint16_t* h = heads + head_base[c];
        for (size_t k = 0, n = size_t{1} << (head_bits[c] - shrink); k < n; ++k) {
            uint16_t age = static_cast<uint16_t>(r - h[k]);
            h[k] = static_cast<uint16_t>(h[k] + (age > stale_age ? age - stale_age : 0));
        }
    }
#endif
}

// Sets every head in use to the position of stamp; with SSE2 32 heads a step (a chain's heads
// in use are a multiple of 32, see refresh_heads), where a plain loop took 8. Out of line: inlined
// into the searches (update_chains), its loop cost their own code more than it saved. With AVX2
// 64 heads a step.
#if defined(VANDREL_AVX2_REFRESH)
[[gnu::target("avx2")]] void fill_heads_wide(uint16_t* heads, int shrink, uint16_t stamp) {
    const __m256i v = _mm256_set1_epi16(static_cast<short>(stamp));
    for (int c = 0; c < chain_count; ++c) {
        __m256i* h = reinterpret_cast<__m256i*>(heads + head_base[c]);
        for (size_t k = 0, n = size_t{1} << (head_bits[c] - shrink - 4); k < n; k += 4) {
            _mm256_storeu_si256(h + k, v);
            _mm256_storeu_si256(h + k + 1, v);
            _mm256_storeu_si256(h + k + 2, v);
            _mm256_storeu_si256(h + k + 3, v);
        }
    }
}
#endif
[[gnu::noinline]] void fill_heads(uint16_t* heads, int shrink, uint16_t stamp) {
#if defined(VANDREL_AVX2_REFRESH)
    if (__builtin_cpu_supports("avx2")) return fill_heads_wide(heads, shrink, stamp);
#endif
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi16(static_cast<short>(stamp));
    for (int c = 0; c < chain_count; ++c) {
        __m128i* h = reinterpret_cast<__m128i*>(heads + head_base[c]);
        for (size_t k = 0, n = size_t{1} << (head_bits[c] - shrink - 3); k < n; k += 4) {
            _mm_storeu_si128(h + k, v);
            _mm_storeu_si128(h + k + 1, v);
            _mm_storeu_si128(h + k + 2, v);
            _mm_storeu_si128(h + k + 3, v);
        }
    }
#else
    for (int c = 0; c < chain_count; ++c)
        std::fill_n(heads + head_base[c], size_t{1} << (head_bits[c] - shrink), stamp);
#endif
}

// Puts position q (its bytes at p, avail of them readable) at the heads of its chains; the
// links of q go to links[c * link_stride], per chain c: the heads they replace. Heads are at
// most 65535 positions old, so each reads back exactly against q. The keys are read before any
// store, which could alias the data.
template <bool room, int S, uint32_t M, int... C>
[[gnu::always_inline]] inline void insert_one(uint16_t* heads, uint16_t* links, const uint8_t* p,
                                              int32_t q, int32_t avail,
                                              std::integer_sequence<int, C...>) {
    uint64_t v0, v1;
    load_key_bytes(p, room ? 16 : avail, &v0, &v1);
    // The index is made opaque before the head's load and again before its store (an empty asm
    // statement, no instruction): the compiler can neither merge the chain's first head into
    // the hash nor share one computed address between the two, so each takes the head's address
    // whole in its own operand, an instruction or two fewer a chain. The index is the one among
    // the chain's own heads: its first head goes into the address.
    auto enter = [&](size_t base, size_t i, uint16_t * link) __attribute__((always_inline)) {
        asm("" : "+r"(i));
        *link = heads[base + i];
        asm("" : "+r"(i));
        heads[base + i] = static_cast<uint16_t>(q);
    };
    // A position enters the chains of M whose keys fit before the end of the data, in the order
    // of C. Before the first chain past the short keys the first word is made opaque: the short
    // keys' products are taken from it first, and the product P then replaces it in its
    // register instead of in a copy.
    auto put = [&](auto c) __attribute__((always_inline)) {
        if constexpr (key_length[c] > 4 && key_length[c] <= 6 && ((M >> c) & 1) != 0)
            asm("" : "+r"(v0));
        if (((M >> c) & 1) != 0 && (room || avail >= key_length[c]))
            enter(head_base[c], head_in<S, c>(v0, v1), links + c * link_stride);
    };
    (put(std::integral_constant<int, C>{}), ...);
}

// The order in which insert_one enters the chains: the 8-byte key's bits of P last, so that
// its shift can take P's register (the other keys past 4 bytes read P before).
using entry_order = std::integer_sequence<int, 0, 1, 2, 3, 5, 6, 4>;
static_assert(entry_order::size() == chain_count && key_length[3] == 6 && key_length[4] == 8);

// Positions q to upto - 1 into the chains of the set M (bit c for chain c).
// Stepped: within one turn of the rings (nearly every call) the links are stepped through
// rather than each found from its position: fewer instructions a position, a few more a call,
// which pays where the chains are many (the short form for the first three is not stepped: it
// serves data with few matches, mostly a position a call).
template <int S, uint32_t M, bool stepped = true, bool paired = false>
[[gnu::always_inline]] inline void insert_run(match_index* ix, int32_t q, int32_t upto) {
    using kept_chains = entry_order;
    // Paired: the out-of-line forms take four positions a step, then two, then one (less loop
    // control a position), but the forms of five and six chains only two: four of those run out
    // of registers and cost more than they save (measured, docs/performance.md).
    constexpr bool by_four = paired && (__builtin_popcount(M) <= 4 || M == (1u << chain_count) - 1);
    uint16_t* heads = ix->heads;
    const uint8_t* data = ix->data;
    // Short of the buffer's last 15 positions every position has 16 bytes readable.
    if (upto <= ix->end - 15) {
        if (stepped && ((q ^ (upto - 1)) & -ring) == 0) {
            uint16_t* links = ix->links + (q & (ring - 1));
            for (; by_four && q + 4 <= upto; q += 4, links += 4) {
                insert_one<true, S, M>(heads, links, data + q, q, 16, kept_chains{});
                insert_one<true, S, M>(heads, links + 1, data + q + 1, q + 1, 16, kept_chains{});
                insert_one<true, S, M>(heads, links + 2, data + q + 2, q + 2, 16, kept_chains{});
                insert_one<true, S, M>(heads, links + 3, data + q + 3, q + 3, 16, kept_chains{});
            }
            for (; paired && q + 2 <= upto; q += 2, links += 2) {
                insert_one<true, S, M>(heads, links, data + q, q, 16, kept_chains{});
                insert_one<true, S, M>(heads, links + 1, data + q + 1, q + 1, 16, kept_chains{});
            }
            for (; q < upto; ++q, ++links)
                insert_one<true, S, M>(heads, links, data + q, q, 16, kept_chains{});
            return;
        }
        for (; q < upto; ++q)
            insert_one<true, S, M>(heads, ix->links + (q & (ring - 1)), data + q, q, 16,
                                   kept_chains{});
        return;
    }
    for (; q < upto; ++q) {
        int32_t avail = ix->end - q;
        uint16_t* links = ix->links + (q & (ring - 1));
        if (avail >= 16)
            insert_one<true, S, M>(heads, links, data + q, q, avail, kept_chains{});
        else
            insert_one<false, S, M>(heads, links, data + q, q, avail, kept_chains{});
    }
}

// The chains kept (bit c for chain c).
inline uint32_t kept_set(const match_index* ix) { return ((1u << ix->kept) - 1) & ~ix->gaps; }

// Every chain kept and serving, as a buffer starts.
void keep_all_chains(match_index* ix) {
    ix->kept = chain_count;
    ix->gaps = 0;
    ix->top = chain_count - 1;
    for (int c = 0; c < chain_count; ++c) {
        ix->since[c] = -ring;
        ix->demand[c] = 0;
        ix->serve[c] = c;
        ix->hushed[c] = 0;
        ix->detour[c] = 0;
        ix->wait[c] = c <= last_gap ? gap_after[c] : 0;
    }
    ix->choice_at = 0;
    ix->lean_at = 0;
    ix->mid_at = 0;
    ix->quiet = 0;
    ix->unprimed = 0;
    ix->primed_from = 0;
}

// The chains an index starting with its window leaves out of it: the 6- and 8-byte ones, which
// many inputs' walks hardly want (the single pass leaves them out there after a long quiet
// stretch); the others serve from the first search.
constexpr uint32_t window_gaps = (1u << 3) | (1u << 4);
// The walks after such a start that tell which of them to give the window: a few hundred
// positions' worth at most, while the walks that want them take the 4-byte chain, which on
// text and tables costs hundreds of steps a search.
constexpr int32_t probe_walks = 256;
static_assert(first_optional <= 3 && 4 < last_gap);

// The serving chain for each wanted one at q, from the chains kept, the gaps and since.
void set_serving(match_index* ix, int32_t q) {
    for (int c = 0; c < chain_count; ++c) {
        int s = c < ix->kept ? c : ix->kept - 1;
        while (((ix->gaps >> s) & 1) != 0 || ix->since[s] > q - ring) --s;
        ix->serve[c] = s;
    }
    ix->top = ix->serve[chain_count - 1];
}

// The index's first positions go in at from, the first search's reach: the window enters the
// chains of window_gaps only if the walks turn out to want them.
[[gnu::noinline]] void start_with_window(match_index* ix, int32_t from) {
    ix->gaps = window_gaps;
    ix->unprimed = window_gaps;
    ix->primed_from = from;
    set_serving(ix, from);
}

// Positions from to q - 1 into the chains of M alone, as if they had been kept all along (from
// is at most a ring below q, and no search reaches below it): their heads made stale at from
// first, and refreshed at q after.
template <int S, uint32_t M> void prime_chains(match_index* ix, int32_t from, int32_t q) {
    for (int c = 0; c < chain_count; ++c)
        if ((M >> c) & 1)
            std::fill_n(ix->heads + head_base[c], size_t{1} << (head_bits[c] - S),
                        static_cast<uint16_t>(from - stale_age));
    insert_run<S, M>(ix, from, q);
    refresh_heads(ix->heads, S, q, M);
}

// The chains of `set` (of window_gaps) given the positions within a ring below q, or from the
// index's first position on, so that they serve from q.
void give_window(match_index* ix, int32_t q, uint32_t set) {
    const int32_t from = ix->primed_from > q - ring ? ix->primed_from : q - ring;
    with_shrink(ix->head_shrink, [&](auto S) {
        if (set == window_gaps)
            prime_chains<S, window_gaps>(ix, from, q);
        else if (set == (1u << 3))
            prime_chains<S, 1u << 3>(ix, from, q);
        else
            prime_chains<S, 1u << 4>(ix, from, q);
    });
    for (int c = first_optional; c <= last_gap; ++c)
        if ((set >> c) & 1) ix->since[c] = q - ring;
}

// After a start with the window: each chain of unprimed still left out that at least
// need / gap_share[c] walks since the last choice wanted (as many as keep a middle chain) is
// given the window and serves at once, and with it the other when half as many wanted that one
// (both in one pass over the window, as on text, where both are soon wanted). Returns those.
[[gnu::noinline]] uint32_t prime_wanted(match_index* ix, int32_t q, int32_t need) {
    uint32_t wanted = 0, half = 0;
    for (int c = first_optional; c <= last_gap; ++c) {
        const uint32_t bit = 1u << c;
        if ((ix->unprimed & ix->gaps & bit) == 0) continue;
        if (ix->demand[c] * gap_share[c] >= need) wanted |= bit;
        if (2 * ix->demand[c] * gap_share[c] >= need) half |= bit;
    }
    if (wanted == 0) return 0;
    give_window(ix, q, half);
    ix->gaps &= ~half;
    ix->unprimed &= ~half;
    return half;
}

// At position q (a multiple of choice_period), before it goes in: the heads' refresh, and the
// choice of the chains kept from here on.
[[gnu::noinline]] void choose_chains(match_index* ix, int32_t q) {
    // Up to the next choice, every chain kept: the insertion's short form serves.
    ix->choice_at = q + choice_period;
    ix->lean_at = q;
    ix->mid_at = q;
    const uint32_t kept_before = kept_set(ix);
    // At 0 every head in use was just made stale at exactly stale_age: nothing to refresh.
    if (q == 0) return;
    if ((q & (refresh_period - 1)) == 0) refresh_heads(ix->heads, ix->head_shrink, q, kept_before);
    int32_t wanted[chain_count + 1] = {}; // walks that wanted chain c or a longer one
    for (int c = chain_count - 1; c >= 0; --c) wanted[c] = wanted[c + 1] + ix->demand[c];
    const int32_t walks = wanted[0];
    uint32_t primed = 0; // chains given the window here: their heads are up to date
    // Too few walks (as in a stretch of long matches) tell nothing: the chains stay as they are.
    if (walks >= min_walks) {
        // Still undecided after a start with the window: the walks of this stretch decide,
        // those of the chains left out not wanted as much stay gaps.
        if (ix->unprimed != 0) {
            primed = prime_wanted(ix, q, walks);
            ix->unprimed = 0;
        }
        if (ix->kept < chain_count && wanted[ix->kept] * take_share > walks) {
            ix->since[ix->kept++] = q;
            ix->quiet = 0;
        } else if (ix->kept > first_optional && wanted[ix->kept - 1] * drop_share < walks &&
                   !(ix->kept - 1 == tree_chain && ix->tree != nullptr)) {
            if (++ix->quiet == drop_after) {
                --ix->kept;
                ix->quiet = 0;
            }
        } else {
            ix->quiet = 0;
        }
        // A middle chain below the longest kept one that hardly any walk wants is left out
        // (a gap), and taken up again once enough do.
        for (int c = first_optional; c < ix->kept - 1 && c <= last_gap; ++c) {
            const uint32_t bit = 1u << c;
            if ((ix->gaps & bit) == 0) {
                if (ix->demand[c] * gap_share[c] >= walks || (c == last_gap && ix->gaps == 0)) {
                    ix->hushed[c] = 0;
                } else if (++ix->hushed[c] >= ix->wait[c]) {
                    ix->gaps |= bit;
                    ix->hushed[c] = 0;
                }
            } else if (ix->demand[c] * gap_take_share > walks) {
                ix->gaps &= ~bit;
                ix->since[c] = q;
            }
        }
    }
    // A gap whose stand-in walks cost more than its insertion would is taken up, however few
    // walks there were.
    for (int c = first_optional; c <= last_gap; ++c) {
        const uint32_t bit = 1u << c;
        if ((ix->gaps & bit) != 0 && ix->detour[c] > detour_total) {
            ix->gaps &= ~bit;
            ix->since[c] = q;
            ix->wait[c] = ix->wait[c] < max_wait / 2 ? 2 * ix->wait[c] : max_wait;
        }
    }
    // Chains at or above the longest kept count are not kept whatever the gaps say, and the
    // longest kept chain is never a gap.
    ix->gaps &= (1u << ix->kept) - 1;
    while ((ix->gaps >> (ix->kept - 1)) & 1) ix->gaps &= ~(1u << --ix->kept);
    // A chain taken up starts from stale heads: its own were not refreshed while it was out.
    // An index that started with its window gives a chain it left out there, when taken up, the
    // last ring of positions at once: it serves from here, not a ring later, while its walks
    // would take the chain below (binaries' look-ahead walks want the 6-byte chain).
    if (ix->primed_from > 0) {
        const uint32_t late = kept_set(ix) & ~kept_before & ~primed & window_gaps;
        if (late != 0) {
            give_window(ix, q, late);
            primed |= late;
        }
    }
    const uint32_t taken_up = kept_set(ix) & ~kept_before & ~primed;
    for (int c = 0; c < chain_count; ++c)
        if ((taken_up >> c) & 1)
            std::fill_n(ix->heads + head_base[c], size_t{1} << (head_bits[c] - ix->head_shrink),
                        static_cast<uint16_t>(q - stale_age));
    set_serving(ix, q);
    for (int c = 0; c < chain_count; ++c) {
        ix->demand[c] = 0;
        // A gap's steps fade by an eighth a choice, so its count is about the steps of the
        // last window of positions; any other chain's start again from none.
        ix->detour[c] =
            ((ix->gaps >> c) & 1) != 0 ? ix->detour[c] - ix->detour[c] / detour_decay : 0;
    }
    // The short forms serve up to the next choice when every chain is kept or only the
    // shortest three; other calls take the long one.
    if (ix->kept != chain_count || ix->gaps != 0) ix->choice_at = q;
    if (ix->kept == first_optional) ix->lean_at = q + choice_period;
    // While the window's gaps are undecided every insertion goes through probe_window.
    ix->mid_at = ix->unprimed != 0 ? q : q + choice_period;
}

// Positions q to upto - 1 into the chains kept: the first three and any set of the others,
// one form each, chosen through a table. Out of line, so several positions a step (paired):
// inside the searches that would cost their registers more than it saves.
template <int S, uint32_t M>
[[gnu::noinline]] void insert_many(match_index* ix, int32_t q, int32_t upto) {
    insert_run<S, M, true, true>(ix, q, upto);
}
template <int S, uint32_t M>
[[gnu::noinline]] void insert_set(match_index* ix, int32_t q, int32_t upto) {
    // Many calls put in a single position: that needs no loop and few registers, so it is
    // done here without the loop's setup (saving and restoring registers, its constants).
    if (upto - q == 1 && upto <= ix->end - 15) {
        insert_one<true, S, M>(ix->heads, ix->links + (q & (ring - 1)), ix->data + q, q, 16,
                               entry_order{});
        return;
    }
    insert_many<S, M>(ix, q, upto);
}
template <int S, uint32_t... M>
constexpr std::array<void (*)(match_index*, int32_t, int32_t), sizeof...(M)>
insert_forms(std::integer_sequence<uint32_t, M...>) {
    return {&insert_set<S, ((1u << first_optional) - 1) | M << first_optional>...};
}
// The form for the chains kept is looked up as the index starts and at each choice, and kept
// in the index: the calls in between call it directly.
void set_insert_form(match_index* ix) {
    ix->insert_form = with_shrink(ix->head_shrink, [&](auto S) {
        static constexpr auto forms = insert_forms<S>(
            std::make_integer_sequence<uint32_t, 1u << (chain_count - first_optional)>{});
        return forms[kept_set(ix) >> first_optional];
    });
}
template <int S>
[[gnu::always_inline]] inline void insert_kept(match_index* ix, int32_t q, int32_t upto) {
    ix->insert_form(ix, q, upto);
}

// After a start with the window, at each insertion until it is decided: a chain left out of the
// window is given it as soon as as many walks want it as keep it among probe_walks (on text
// within some tens of positions, so its walks soon stop taking the 4-byte chain); after
// probe_walks walks the others stay gaps. Until then every insertion comes here.
[[gnu::noinline]] void probe_window(match_index* ix, int32_t q) {
    int32_t walks = 0;
    for (int c = 0; c < chain_count; ++c) walks += ix->demand[c];
    if (prime_wanted(ix, q, probe_walks) != 0) set_serving(ix, q);
    if (walks >= probe_walks) ix->unprimed = 0;
    if (ix->unprimed != 0) return;
    // Decided: up to the next choice the insertion takes its usual forms, the short one for
    // every chain when all are kept.
    ix->mid_at = (q | (choice_period - 1)) + 1;
    if (ix->kept == chain_count && ix->gaps == 0) ix->choice_at = ix->mid_at;
}

// The chains a window goes into as an index starts with it, and those of them that take its
// positions older than the pair chain's reach from the first search.
constexpr uint32_t window_kept = ((1u << chain_count) - 1) & ~window_gaps;
constexpr uint32_t window_unpaired = window_kept & ~1u;

// Window positions q to upto - 1 into the chains of window_unpaired.
template <int S> [[gnu::noinline]] void insert_unpaired(match_index* ix, int32_t q, int32_t upto) {
    insert_run<S, window_unpaired, true, true>(ix, q, upto);
}

// The positions up to upto, across one or more choices of the chains kept.
template <int S> [[gnu::noinline]] void insert_across(match_index* ix, int32_t upto) {
    // Before the first choice (choice_at still 0) positions go in from 0, unless the first
    // search skipped the positions below its reach: then the index starts with its window.
    // Either may change the chains kept, and with them the insertion's form.
    int32_t pairs_from = ix->next; // the pair chain takes the positions from here
    if (ix->unprimed != 0) {
        probe_window(ix, ix->next);
        set_insert_form(ix);
    } else if (ix->choice_at == 0 && ix->next > 0) {
        start_with_window(ix, ix->next);
        set_insert_form(ix);
        // The first search (at upto + near_span) and every later one walk the pair chain no
        // further back than pair_reach, and no other chain stands in on it: the window's older
        // positions stay out of it (their links there are never read).
        pairs_from = upto + near_span - pair_reach;
    }
    for (int32_t q = ix->next; q < upto;) {
        if ((q & (choice_period - 1)) == 0) {
            choose_chains(ix, q);
            set_insert_form(ix);
        }
        int32_t stop = (q | (choice_period - 1)) + 1;
        if (stop > upto) stop = upto;
        if (q < pairs_from && kept_set(ix) == window_kept) {
            if (stop > pairs_from) stop = pairs_from;
            insert_unpaired<S>(ix, q, stop);
        } else {
            insert_kept<S>(ix, q, stop);
        }
        q = stop;
    }
    ix->next = upto;
}

// Positions q to upto - 1 into the chains kept, none of them where a choice is due.
template <int S> inline void insert_some(match_index* ix, int32_t q, int32_t upto) {
    insert_kept<S>(ix, q, upto);
}

template <int S>
[[gnu::always_inline]] inline void insert_positions(match_index* ix, int32_t upto) {
    const int32_t q = ix->next;
    if (q >= upto) return;
    // Most calls put in a position or a few, into every chain, none of them where the chains
    // kept are chosen.
    if (upto <= ix->choice_at) {
        insert_run<S, (1u << chain_count) - 1>(ix, q, upto);
    } else if (upto <= ix->lean_at) {
        insert_run<S, (1u << first_optional) - 1, false>(ix, q, upto);
    } else if (upto <= ix->mid_at) {
        insert_some<S>(ix, q, upto);
    } else {
        insert_across<S>(ix, upto);
        return;
    }
    ix->next = upto;
}

// The chain a walk takes for candidates of n bytes or more: the longest serving chain whose
// keys are at most n bytes. The wish is counted for the choice of the chains kept.
inline int walk_chain(match_index* ix, int32_t n) {
    int c = chain_for(n);
    ++ix->demand[c];
    return ix->serve[c];
}

// The next older position on chain c after q (q in the window).
inline int32_t older(const match_index* ix, int c, int32_t q) {
    return stamp_position(ix->links[c * link_stride + (q & (ring - 1))], q);
}

// No key has a tree.
void clear_trees(match_index* ix) {
    std::fill_n(tree_roots(ix), size_t{1} << (head_bits[tree_chain] - ix->head_shrink), no_tree);
}

// Brings the tree of the 16-byte chain's head h up to the frontier: the positions on the chain
// newer than its root go in, oldest first, as they would have one by one; or, when they are too
// many, drops the tree and returns false. When the walk down
// the chain meets no root, the whole tree is older than stale_age and is begun afresh. Nodes at
// or below the frontier minus stale_age count as absent: no search needs them, and a slot
// above that holds its own node still (slots are written only for positions below the
// frontier).
[[gnu::noinline]] bool update_tree(match_index* ix, uint32_t h) {
    int32_t& root = tree_roots(ix)[h - head_base[tree_chain]];
    int32_t p = stamp_position(ix->heads[h], ix->next);
    // The chain's newest position is the root already: the tree is up to date (the walk below
    // would stop at once and leave the root as it is).
    if (p == root) return true;
    const int32_t bound = ix->next - stale_age;
    const int32_t cutoff = bound > -1 ? bound : -1; // positions at or below it are absent
    // Most catch-ups put in one position: the newest, whose next older one is the root.
    if (root > cutoff && older(ix, tree_chain, p) == root) {
        binary_tree::insert(ix->tree, tree_lists(ix), ix->data, p, root, cutoff);
        root = p;
        return true;
    }
    const int32_t limit = root >= 0 ? tree_catch_up : tree_build_limit;
    int32_t* order = tree_scratch(ix);
    int32_t n = 0;
    for (; p > cutoff && p != root; p = older(ix, tree_chain, p)) {
        if (n == limit) {
            root = no_tree - tree_cooldown;
            return false;
        }
        order[n++] = p;
    }
    int32_t r = p == root && root >= 0 ? root : binary_tree::no_node;
    uint16_t* lists = tree_lists(ix);
    while (n > 0) {
        int32_t q = order[--n];
        binary_tree::insert(ix->tree, lists, ix->data, q, r, cutoff);
        r = q;
    }
    root = r;
    return true;
}

// A walk along the chain of head h has reached tree_build_steps: its key gets a tree (empty
// until update_tree fills it) unless it is cooling down. Returns whether it has one. The trees'
// room in the index's block is first cleared for the first.
[[gnu::noinline]] bool build_tree(match_index* ix, uint32_t h) {
    if (ix->tree == nullptr) {
        ix->tree = trees_room(ix);
        clear_trees(ix);
    }
    int32_t& root = tree_roots(ix)[h - head_base[tree_chain]];
    if (root < no_tree) {
        ++root;
        return false;
    }
    root = binary_tree::no_node;
    return true;
}

// Whether the chains can serve this call: the ones they were built for.
inline bool chains_serve(const match_index* ix, int32_t cur, int32_t window_start,
                         int32_t length_cap, const match_limit_table& limits) {
    return ix->heads != nullptr && length_cap >= 3 && cur + length_cap == ix->end &&
           limits[0] >= -near_span && limits[1] >= -pair_reach && window_start >= cur - max_reach &&
           window_start >= 0 && ix->next <= cur - near_span;
}

// Brings the chains up to the positions below cur - near_span.
template <int S> [[gnu::always_inline]] inline void update_chains(match_index* ix, int32_t cur) {
    // Positions beyond the reach of this and every later search need not enter the chains.
    // Skipping them leaves heads whose age is unknown: all are made stale.
    if (ix->next < cur - max_reach) {
        ix->next = cur - max_reach;
        fill_heads(ix->heads, S, static_cast<uint16_t>(ix->next - stale_age));
    }
    insert_positions<S>(ix, cur - near_span);
}

} // namespace

namespace {
// The fields of a fresh index, its block not yet set; false for the benchmark's reference
// build, whose searches are all the plain scan.
bool index_fields_start(match_index* ix, const uint8_t* data, int32_t end) {
    ix->data = data;
    ix->end = end;
    ix->next = 0;
    ix->heads = nullptr;
    ix->links = nullptr;
    ix->tree = nullptr;
    ix->huge = false;
    ix->borrowed = false;
    // A small buffer fills and touches only the heads it can use.
    ix->head_shrink = shrink_for(end);
    keep_all_chains(ix);
    set_insert_form(ix);
#ifdef VANDREL_PLAIN_SCAN
    // The benchmark's reference build: no chains, every search the plain scan.
    return false;
#else
    return true;
#endif
}
} // namespace

size_t match_index_block_size() { return index_bytes; }

bool match_index_start_in(match_index* ix, const uint8_t* data, int32_t end, uint8_t* block) {
    if (!index_fields_start(ix, data, end) || block == nullptr) return false;
    ix->borrowed = true;
    ix->heads = reinterpret_cast<uint16_t*>(block);
    ix->links = ix->heads + head_count;
    fill_heads(ix->heads, ix->head_shrink, static_cast<uint16_t>(-stale_age)); // stale at 0
    return true;
}

bool match_index_start(match_index* ix, const uint8_t* data, int32_t end) {
    if (!index_fields_start(ix, data, end)) return false;
    // The index of any but a small buffer comes on one huge page where the system has them:
    // one fault and one page-table entry instead of one of each for every page it touches
    // (from some 60 for a 12 KiB buffer to 330; the threads' ranges each start one).
    ix->huge = end >= huge_index_input;
    ix->heads =
        reinterpret_cast<uint16_t*>(ix->huge ? conversion_buffer_alloc(huge_index_bytes)
                                             : static_cast<uint8_t*>(std::malloc(index_bytes)));
    if (ix->heads == nullptr) return false;
    if (ix->huge)
        conversion_buffer_expect(reinterpret_cast<uint8_t*>(ix->heads), huge_index_bytes,
                                 huge_index_bytes);
    ix->links = ix->heads + head_count;
    fill_heads(ix->heads, ix->head_shrink, static_cast<uint16_t>(-stale_age)); // stale at 0
    return true;
}

void match_index_restart(match_index* ix) {
    ix->next = 0;
    keep_all_chains(ix);
    set_insert_form(ix);
    if (ix->heads != nullptr)
        fill_heads(ix->heads, ix->head_shrink, static_cast<uint16_t>(-stale_age)); // stale at 0
    if (ix->tree != nullptr) clear_trees(ix);
}

uint8_t* match_index_memory(match_index* ix, size_t* size) {
    *size = ix->heads != nullptr ? index_bytes : 0;
    return reinterpret_cast<uint8_t*>(ix->heads);
}

void match_index_release(match_index* ix) {
    ix->tree = nullptr;
    if (ix->huge && !ix->borrowed)
        conversion_buffer_free(reinterpret_cast<uint8_t*>(ix->heads));
    else if (!ix->borrowed)
        std::free(ix->heads);
    ix->heads = nullptr;
    ix->links = nullptr;
}

namespace {

constexpr int32_t tree_none = -3, tree_capped = -2, tree_done = -1;

// A step of a full search on the 16-byte chain: whether the tree of its key serves the rest of
// the search, the tree it has or one built once the walk has taken tree_build_steps steps.
// Asked no more once it says yes or the tree cannot be had (*gate set to -1).
template <int S>
inline bool tree_turn(match_index* ix, int32_t length_cap, uint64_t v0, uint64_t v1, int32_t* wait,
                      uint32_t* head, int* gate) {
    if (*wait == tree_build_steps) {
        if (length_cap < binary_tree::tree_key) {
            *gate = -1;
            return false;
        }
        *head = head_of<S>(tree_chain, v0, v1);
        if (has_tree(ix, *head)) {
            *gate = -1;
            return true;
        }
    }
    if (--*wait != 0) return false;
    *gate = -1;
    return build_tree(ix, *head);
}

// The part of a search served by the tree of the 16-byte key at cur (head h): every candidate above
// `from` has been weighed, none below `low` counts. Returns tree_none when the key has lost its
// tree (nothing weighed), tree_capped when a candidate reached the length cap, tree_done when no
// other candidate counts, or, when the first tree_key bytes at cur are periodic (period up to
// 16), the nearest position sharing all of them, from which the chain walk is to go on.
template <bool floored>
[[gnu::noinline]] int32_t tree_search(match_index* ix, int32_t weight, int32_t cur,
                                      int32_t length_cap, int32_t* distance,
                                      const match_limit_table& limits, search_state* s,
                                      int32_t from, int32_t low, uint32_t h) {
    const uint8_t* data = ix->data;
    const uint8_t* here = data + cur;
    if (!update_tree(ix, h)) return tree_none;
    const int32_t root = tree_roots(ix)[h - head_base[tree_chain]];
    bool capped = false;
    int32_t rest =
        binary_tree::descend(ix->tree, data, here, root, low, [&](int32_t node, int32_t n) {
            // Below tree_key bytes n is the node's whole match: no longer than the floor, it
            // counts for nothing.
            if (node > from ||
                (n < binary_tree::tree_key && n <= (floored ? s->floor : s->best_len)))
                return true;
            if (try_candidate<floored>(data, weight, cur, node, length_cap, distance, limits, s) ==
                reached_cap) {
                capped = true;
                return false;
            }
            return true;
        });
    if (capped) return tree_capped;
    if (rest == binary_tree::no_node) return tree_done;
    uint64_t v0, v1;
    load_key_bytes(here, length_cap, &v0, &v1);
    int32_t period = short_period(here, v0, v1, length_cap);
    if (period != 0 && common_length(here + period, here, 0, binary_tree::tree_key - period) ==
                           binary_tree::tree_key - period)
        return rest;
    // The rest of the candidates that count: rest's list of equal keys.
    const uint16_t* lists = tree_lists(ix);
    for (int32_t p = rest;;) {
        int32_t n = binary_tree::next_same(lists, p);
        if (n == p || n < low) break;
        p = n;
        if (p <= from && try_candidate<floored>(data, weight, cur, p, length_cap, distance, limits,
                                                s) == reached_cap)
            return tree_capped;
    }
    return tree_done;
}

// The search, for heads S bits narrower, of a call the chains serve (chains_serve: the callers
// ask it, each only what its calls can change). Kept out of line: the other searches here call it
// from tight loops of their own. Triples: the form for a weight of 12 or more, whose walk takes
// the 3-byte chain before the pair chain (see the opening account).
template <int S, bool trees, bool floored = false, bool triples = false>
[[gnu::noinline]] int32_t full_search(match_index* ix, int32_t weight, int32_t cur,
                                      int32_t window_start, int32_t length_cap, int32_t* distance,
                                      const match_limit_table& limits, const resumed* from) {
    // Every caller has asked chains_serve (or the parts of it that change from call to call):
    // the call ends at the buffer's end and the chains reach up to cur - near_span.
    const uint8_t* data = ix->data;
    int32_t chain_low = cur - near_span; // the chains hold positions below this
    const uint8_t* here = data + cur;
    uint64_t v0, v1; // the current key bytes, read once for every chain's head
    if (floored) {
        v0 = from->v0;
        v1 = from->v1;
    } else {
        load_key_bytes(here, length_cap, &v0, &v1);
    }
    // The walk starts at one of these heads: fetch them while the chains are brought up to date.
    // Under a floor (of 2 or more) the walk starts on a longer chain: their heads are not needed.
    const uint32_t pair_head = floored ? 0 : head_of<S>(0, v0, v1),
                   triple_head = floored ? 0 : head_of<S>(1, v0, v1);
    // The look-ahead question has brought the chains up to cur already.
    if (!floored) {
        __builtin_prefetch(ix->heads + pair_head);
        __builtin_prefetch(ix->heads + triple_head);
        update_chains<S>(ix, cur);
    }

    // Under a floor (the look-ahead question, see longer_match): the nearest candidates of floor
    // bytes or more, then the farther ones of more than floor.
    const int32_t floor = floored ? from->floor : 0;
    search_state s = {0, 30, floor > 0 ? floor - 1 : 0};
    // Under a floor, and in the triples' walk, candidates must exceed s.floor to count.
    constexpr bool above = floored || triples;
    // The length a candidate must exceed to count.
    auto bar = [&] { return above ? s.floor : s.best_len; };
    // The nearest positions, as the scan visits them.
    int32_t near_end = chain_low > window_start ? chain_low : window_start;
    if (near_end == chain_low) {
        // All 8 in the window: only those whose byte at offset best matches can change
        // anything, and they are found 8 at a time (again after each acceptance).
        uint32_t hits = near_hits(data, chain_low, cur, floored ? s.floor : s.best_len);
        while (hits != 0) {
            int j = 31 - __builtin_clz(hits); // the nearest left
            candidate_outcome r = try_candidate<floored>(data, weight, cur, chain_low + j,
                                                         length_cap, distance, limits, &s);
            if (r == reached_cap) return length_cap;
            uint32_t farther = (1u << j) - 1;
            hits = r == accepted
                       ? near_hits(data, chain_low, cur, floored ? s.floor : s.best_len) & farther
                       : hits & farther;
        }
    } else {
        for (int32_t q = cur - 1; q >= near_end; --q) {
            if (try_candidate<floored>(data, weight, cur, q, length_cap, distance, limits, &s) ==
                reached_cap)
                return length_cap;
        }
    }
    if (chain_low <= window_start) return s.best_len;
    if (floored && s.floor < floor) s.floor = floor;
    // The triples' walk, when the nearest positions give less than 2 bytes: under a floor of 2,
    // so that it accepts nothing if the window holds no candidate of 3 bytes or more.
    const bool pairs_after = triples && s.best_len < 2;
    if (triples) s.floor = pairs_after ? 2 : s.best_len;

    const int32_t frontier = ix->next;
    auto newest = [&](int c) __attribute__((always_inline)) {
        return stamp_position(ix->heads[head_of<S>(c, v0, v1)], frontier);
    };
    // Below pair_low a candidate needs 3 bytes; from it up, 2.
    int32_t pair_low = cur + limits[1];
    if (pair_low < window_start) pair_low = window_start;

    // With a best of 2 or more the chain of best + 1 bytes serves the whole window; below
    // that, the pair chain serves down to pair_low and the 3-byte chain the rest, or in the
    // triples' form the 3-byte chain the whole window under a floor of 2 (chain 1 is always
    // kept and serves itself), then, if it accepted none, the pair chain (pairs_last).
    const bool pairs = !above && bar() < 2; // a floor is 2 or more
    // The triples' walk under its floor of 2 wants the 3-byte chain, which serves itself.
    int c = pairs ? 0 : triples && pairs_after ? (++ix->demand[1], 1) : walk_chain(ix, bar() + 1);
    const uint16_t* links = ix->links + c * link_stride; // chain c's ring
    // The next older position on chain c after q.
    auto next_on_chain = [&](int32_t q) { return stamp_position(links[q & (ring - 1)], q); };
    int32_t low = pairs ? pair_low : window_start;
    int32_t q = pairs                         ? stamp_position(ix->heads[pair_head], frontier)
                : floored && from->chain == c ? from->at
                : triples && c == 1           ? stamp_position(ix->heads[triple_head], frontier)
                                              : newest(c);
    // After a triples' walk that found no candidate of 3 bytes or more in the window: the pair
    // chain's, nearest first, from the nearest positions' best (below 2 bytes, as the triples'
    // walk accepted none). The first one accepted is the answer: none after it is longer. One
    // reaching the cap ends the search as everywhere else (the triples' walk would have met it).
    auto pairs_last = [&]() __attribute__((always_inline)) {
        for (int32_t p = stamp_position(ix->heads[pair_head], frontier); p >= pair_low;
             p = older(ix, 0, p)) {
            const candidate_outcome r =
                try_candidate(data, weight, cur, p, length_cap, distance, limits, &s);
            if (r == reached_cap) return length_cap;
            if (r == accepted) break;
        }
        return s.best_len;
    };
    // Nothing in reach on the first chain, nor (after pairs) on the 3-byte chain: done.
    if (q < low) {
        if (pairs_after) return pairs_last();
        if (!pairs || pair_low <= window_start ||
            stamp_position(ix->heads[triple_head], frontier) < window_start)
            return s.best_len;
    }

    // When the current bytes open with a periodic stretch (period of 1 to max_period bytes,
    // `run` bytes long), every chain whose key lies inside the stretch holds every position of
    // every earlier stretch of the same pattern in the same phase, one period apart. Within
    // such a stretch the candidates' lengths follow from where each stands in it: those
    // certainly no longer than the best are stepped over without walking their links, and the
    // rest are weighed without measuring them.
    // Asked only of a walk that has taken more than a few steps: most end sooner.
    int32_t period = 0, run = 1, run_cap = 1;
    uint32_t run_chains = 0; // chains 1 to run_chains hold keys inside the stretch
    // Down one stretch, a candidate is a period longer and at most that many positions farther:
    // its distance cost (at most 14 in the window) rises by at most 1 a position and 14 in all,
    // less than the length gained is worth, so once one is accepted so is each after it.
    bool climbs = false;
    int32_t budget =
        17; // steps of the plain walk, and one, before the bytes are asked for a period
    int32_t seg_low = 0, seg_high = -1, seg_run = 0; // in-phase positions [seg_low, seg_high]
    // Once the walk is on the 16-byte chain, the tree of that key gives the candidates that
    // count, down to one sharing all its tree_key bytes, from which the chain walk goes on.
    // The chain at which the tree stage may start: -1 once it has been decided.
    int tree_gate = tree_chain;
    int32_t tree_wait = tree_build_steps; // chain steps before a missing tree is built
    uint32_t tree_head = 0;               // the 16-byte chain's head, from its first step on
    // Whether the first tree_key bytes here repeat with a period of up to 16 bytes: then the
    // list of equal keys holds every position in phase in every earlier stretch of them.
    // The walk, in two forms: with the stretch steps when the current key is periodic, and
    // without them (no cost) otherwise. The plain form's first run counts its steps and returns
    // -1 when its budget runs out; once the key is known not periodic, steps are not counted.
    auto walk = [&](auto with_runs, auto counted) __attribute__((always_inline))->int32_t {
        constexpr bool runs = decltype(with_runs)::value;
        constexpr bool counts = decltype(counted)::value; // the budget's steps
        // Whether chain c's key lies inside the stretch (set again whenever c changes).
        auto runs_on = [&] { return runs && static_cast<uint32_t>(c) - 1 < run_chains; };
        bool in_runs = runs_on();
        for (;;) {
            while (q >= low) {
                candidate_outcome r;
                const bool gated = trees && c == tree_gate;
                if (!in_runs && (!gated || tree_wait != tree_build_steps)) {
                    // A step the stretches do not ask about, nor the tree gate beyond counting
                    // it down: most candidates differ from here at offset bar (in the 8 bytes up
                    // to it once bar is 7 or more), which try_candidate rejects first. They are
                    // stepped over here, the bytes of here they are compared with held across
                    // the steps; the walk stops at the first one that passes, which
                    // try_candidate then weighs without that test.
                    const int32_t held = bar();
                    uint64_t want;
                    const uint8_t* at;
                    if (held >= 7) {
                        std::memcpy(&want, here + held - 7, 8);
                        at = data + (held - 7);
                    } else {
                        want = here[held];
                        at = data + held;
                    }
                    if (gated) {
                        // Counting down to the step on which the gate decides: that step is
                        // taken as in the other form.
                        bool due = false;
                        for (;;) {
                            if (tree_wait == 1) {
                                due = true;
                                break;
                            }
                            --tree_wait;
                            if (counts && --budget == 0) return -1;
                            uint64_t x;
                            if (held >= 7)
                                std::memcpy(&x, at + q, 8);
                            else
                                x = at[q];
                            if (x == want) break;
                            q = next_on_chain(q);
                            if (q < low) break;
                        }
                        if (due) {
                            if (tree_turn<S>(ix, length_cap, v0, v1, &tree_wait, &tree_head,
                                             &tree_gate)) {
                                int32_t rest =
                                    tree_search<above>(ix, weight, cur, length_cap, distance,
                                                       limits, &s, q, low, tree_head);
                                if (rest == tree_none) continue; // the chain walk goes on from q
                                if (rest == tree_capped) return length_cap;
                                if (rest == tree_done) break;
                                if (rest <= q) q = next_on_chain(rest);
                                continue;
                            }
                            if (counts && --budget == 0) return -1;
                            r = try_candidate<above>(data, weight, cur, q, length_cap, distance,
                                                     limits, &s);
                            goto weighed;
                        }
                    } else if (held >= 7) {
                        for (;;) {
                            if (counts && --budget == 0) return -1;
                            uint64_t x;
                            std::memcpy(&x, at + q, 8);
                            if (x == want) break;
                            q = next_on_chain(q);
                            if (q < low) break;
                        }
                    } else {
                        const uint8_t w = static_cast<uint8_t>(want);
                        for (;;) {
                            if (counts && --budget == 0) return -1;
                            if (at[q] == w) break;
                            q = next_on_chain(q);
                            if (q < low) break;
                        }
                    }
                    if (q < low) break;
                    r = try_candidate<above, true>(data, weight, cur, q, length_cap, distance,
                                                   limits, &s);
                } else {
                    if (gated &&
                        tree_turn<S>(ix, length_cap, v0, v1, &tree_wait, &tree_head, &tree_gate)) {
                        int32_t rest = tree_search<above>(ix, weight, cur, length_cap, distance,
                                                          limits, &s, q, low, tree_head);
                        if (rest == tree_none) continue; // the chain walk goes on from q
                        if (rest == tree_capped) return length_cap;
                        if (rest == tree_done) break;
                        // A periodic key: the chain walk with its steps through the stretches.
                        if (rest <= q) q = next_on_chain(rest);
                        continue;
                    }
                    if (counts && --budget == 0) return -1;
                    r = rejected;
                    bool known = false; // r already decided without measuring
                    // Without trees only the stretches' steps come here.
                    if (runs && (!trees || in_runs) && same_start(data + q, v0, v1, period)) {
                        if (q < seg_low || q > seg_high ||
                            (period > 1 && (seg_high - q) % period)) {
                            seg_run = period +
                                      match_length(data + q + period, data + q, run_cap - period);
                            seg_high = q;
                            seg_low = seg_run >= key_length[c]
                                          ? periodic_start(data, q, low, period)
                                          : q + 1;
                        }
                        // The stretch from q on, as far as it matters.
                        int32_t z = seg_run + (seg_high - q);
                        if (z > run_cap) z = run_cap;
                        if (q >= seg_low && z >= key_length[c]) {
                            // From q the candidate matches z bytes if z < run, run plus what
                            // follows if z == run, and run bytes if z > run; farther down the
                            // stretch z grows by one period a position.
                            int32_t best = s.best_len;
                            if (z < run && z <= best) {
                                int32_t to = best + 1 < run ? best + 1 : run;
                                q -= (to - z + period - 1) / period * period;
                                if (q < seg_low) q = next_on_chain(seg_low);
                                continue;
                            }
                            if (z > run && run <= best) {
                                q = next_on_chain(seg_low);
                                continue;
                            }
                            if (z < run && best >= period - 1) {
                                // Exactly z bytes: the scan's test without measuring. The positions
                                // between two in phase match fewer than a period's bytes, so none
                                // of them beats the best.
                                int32_t d = q - cur;
                                int32_t cost = reach_cost(d);
                                known = true;
                                if (cost + weight * (best - z) - s.best_cost < 0 &&
                                    (z > 10 || d >= limits[z - 1])) {
                                    if (climbs && z > 10) {
                                        // Each in turn accepted: straight to the last one below
                                        // run.
                                        int32_t k = (run - 1 - z) / period;
                                        int32_t room = (q - seg_low) / period;
                                        if (k > room) k = room;
                                        q -= k * period;
                                        z += k * period;
                                        d = q - cur;
                                        cost = reach_cost(d);
                                    }
                                    s.best_len = z;
                                    s.best_cost = cost;
                                    if (above) s.floor = z;
                                    *distance = d;
                                    r = accepted;
                                } else {
                                    q -= period; // the next candidate of this stretch
                                    if (q < seg_low) q = next_on_chain(seg_low);
                                    continue;
                                }
                            }
                        }
                    }
                    if (!known)
                        r = try_candidate<above>(data, weight, cur, q, length_cap, distance, limits,
                                                 &s);
                }
            weighed:
                if (r == reached_cap) return length_cap;
                if (r == accepted) {
                    // Now only candidates of best_len + 1 bytes count, down to the window start.
                    // The chain of that key, below q, holds them all: go on along it from q.
                    int better = walk_chain(ix, s.best_len + 1);
                    if (better > c) {
                        c = better;
                        in_runs = runs_on();
                        links = ix->links + c * link_stride;
                        low = window_start;
                        if (key_length[c] <= s.best_len) {
                            q = next_on_chain(q); // q shares that key with cur: it is on the chain
                            continue;
                        }
                        int32_t next = newest(c);
                        while (next >= q) next = next_on_chain(next);
                        q = next;
                        continue;
                    }
                }
                q = next_on_chain(q);
            }
            if (above || c != 0 || pair_low <= window_start) break;
            // Past the 2-byte limit: on to the 3-byte chain (or longer) below it.
            c = walk_chain(ix, bar() + 1 > 3 ? bar() + 1 : 3);
            in_runs = runs_on();
            links = ix->links + c * link_stride;
            low = window_start;
            q = c == 1 ? stamp_position(ix->heads[triple_head], frontier) : newest(c);
            while (q >= pair_low) q = next_on_chain(q);
        }
        return s.best_len;
    };
    int32_t n = walk(std::false_type{}, std::true_type{});
    if (n < 0) {
        period = short_period(here, v0, v1, length_cap);
        if (period == 0) {
            n = walk(std::false_type{}, std::false_type{});
        } else {
            run = period + match_length(here + period, here, length_cap - period);
            run_cap = run < length_cap ? run + 1 : run; // a longer run: as good as run + 1
            run_chains = run >= key_length[1] ? static_cast<uint32_t>(chain_for(run)) : 0;
            // The steps through the stretches weigh candidates against the best alone: under a
            // floor above it, on a chain whose key lies inside the stretch, the question is
            // asked again as a whole search. (A walk's chain only grows: on a longer one the
            // steps never start.)
            if (floored && s.floor > s.best_len && static_cast<uint32_t>(c) <= run_chains)
                return -1;
            climbs = period == 1 ? weight > 1 : weight * period > 14;
            n = run_chains != 0 ? walk(std::true_type{}, std::false_type{})
                                : walk(std::false_type{}, std::false_type{});
        }
    }
    return pairs_after && n < 3 ? pairs_last() : n;
}

// Whether searches of this weight take the triples' form (see the opening account).
constexpr bool triples_weight(int32_t weight) { return weight > 11; }

// The search of a call the chains serve, in the form without the tree stage until some key has a
// tree (most buffers never get one), then in the form with it; in the triples' form for a weight
// of 12 or more. One call through the form chosen: four call sites cost the look-ahead question,
// which inlines this, more than the choice does.
template <int S>
inline int32_t served_search(match_index* ix, int32_t weight, int32_t cur, int32_t window_start,
                             int32_t length_cap, int32_t* distance,
                             const match_limit_table& limits) {
    const bool triples = triples_weight(weight);
    auto* const f = ix->tree != nullptr
                        ? (triples ? full_search<S, true, false, true> : full_search<S, true>)
                        : (triples ? full_search<S, false, false, true> : full_search<S, false>);
    return f(ix, weight, cur, window_start, length_cap, distance, limits, nullptr);
}

// Any call: the chains serve only the calls they were built for; the rest go to the plain scan.
template <int S>
inline int32_t search(match_index* ix, int32_t weight, int32_t cur, int32_t window_start,
                      int32_t length_cap, int32_t* distance, const match_limit_table& limits) {
    if (!chains_serve(ix, cur, window_start, length_cap, limits))
        return find_match_scan(ix->data, weight, cur, window_start, length_cap, distance, limits);
    return served_search<S>(ix, weight, cur, window_start, length_cap, distance, limits);
}

} // namespace

int32_t find_match(match_index* ix, int32_t weight, int32_t cur, int32_t window_start,
                   int32_t length_cap, int32_t* distance, const match_limit_table& limits) {
    return with_shrink(ix->head_shrink, [&](auto S) {
        return search<S>(ix, weight, cur, window_start, length_cap, distance, limits);
    });
}

namespace {

// Whether the search at cur (one the chains serve) certainly finds nothing: no nearest
// position shares its first byte, no position down to the 2-byte limit its first 2 bytes,
// and none below that its first 3 (the pair and 3-byte chains hold them all).
template <int S>
[[gnu::always_inline]] inline bool nothing_here(match_index* ix, int32_t cur, int32_t window_start,
                                                int32_t length_cap, int32_t pair_limit) {
    const uint8_t* data = ix->data;
    uint64_t v0, v1;
    load_key_bytes(data + cur, length_cap, &v0, &v1);
    const uint32_t pair_head = head_of<S>(0, v0, v1), triple_head = head_of<S>(1, v0, v1);
    __builtin_prefetch(ix->heads + pair_head);
    __builtin_prefetch(ix->heads + triple_head);
    update_chains<S>(ix, cur);
    int32_t chain_low = cur - near_span;
    if (chain_low <= window_start || near_hits(data, chain_low, cur, 0) != 0) return false;
    int32_t pair_low = cur + pair_limit < window_start ? window_start : cur + pair_limit;
    const int32_t frontier = ix->next;
    const uint32_t pair = static_cast<uint32_t>(v0 & 0xFFFF), triple = pair | (v0 & 0xFF0000);
    // A chain's positions lie below cur - near_span: 4 bytes at each are readable.
    auto key_at = [&](int32_t q, uint32_t mask) {
        uint32_t k;
        std::memcpy(&k, data + q, 4);
        return k & mask;
    };
    for (int32_t q = stamp_position(ix->heads[pair_head], frontier); q >= pair_low;
         q = older(ix, 0, q))
        if (key_at(q, 0xFFFF) == pair) return false;
    if (pair_low <= window_start) return true;
    int32_t q = stamp_position(ix->heads[triple_head], frontier);
    while (q >= pair_low) q = older(ix, 1, q);
    for (; q >= window_start; q = older(ix, 1, q))
        if (key_at(q, 0xFFFFFF) == triple) return false;
    return true;
}

// A search of a stretch, out of line: the loop over the stretch keeps its own state in registers.
// A call the chains do not serve (one of the first positions, or the last two) is answered by
// the plain scan, as search would.
template <int S>
[[gnu::noinline]] int32_t stretch_search(match_index* ix, int32_t weight, int32_t cur,
                                         int32_t window_start, int32_t length_cap,
                                         int32_t* distance, const match_limit_table& limits,
                                         bool served) {
    return served
               ? served_search<S>(ix, weight, cur, window_start, length_cap, distance, limits)
               : find_match_scan(ix->data, weight, cur, window_start, length_cap, distance, limits);
}

// pass_form: a pass's stretch, whose index, limit table and window match_pass_start has asked.
template <int S, bool pass_form = false>
int32_t next_match(match_index* ix, int32_t weight, int32_t cur, int32_t window, int32_t* length,
                   int32_t* distance, const match_limit_table& limits) {
    const int32_t end = ix->end;
    // The parts of chains_serve that stay the same along the stretch, asked once; every call
    // here has cur + length_cap == end and window_start >= 0, and a pass's window is within the
    // chains' reach.
    const bool chains =
        pass_form || (ix->heads != nullptr && limits[0] >= -near_span && limits[1] >= -pair_reach);
    const int32_t pair_limit = limits[1];
    for (; cur < end; ++cur) {
        int32_t window_start = cur - window < 0 ? 0 : cur - window;
        int32_t length_cap = end - cur;
        // Within a stretch of searches that found nothing the next is likely to find nothing
        // too: its first candidates are looked for first, and the search runs only if any.
        const bool served = chains && length_cap >= 3 &&
                            (pass_form || window_start >= cur - max_reach) &&
                            ix->next <= cur - near_span;
        if (served && nothing_here<S>(ix, cur, window_start, length_cap, pair_limit)) continue;
        int32_t n =
            stretch_search<S>(ix, weight, cur, window_start, length_cap, distance, limits, served);
        if (n > 0) {
            *length = n;
            return cur;
        }
    }
    *length = 0;
    return end;
}

// The look-ahead question on the tree of the 16-byte key at cur (head h): 1 when a candidate
// of more than `than` bytes may be there (the full search then decides), 0 when none is, -1
// when the key has lost its tree (the chain is to be walked).
[[gnu::noinline]] int32_t tree_longer(match_index* ix, int32_t cur, int32_t length_cap,
                                      int32_t window_start, int32_t than, uint32_t h) {
    if (!update_tree(ix, h)) return -1;
    const uint8_t* data = ix->data;
    const uint8_t* here = data + cur;
    // The descent meets the nearest position of each shared length up to tree_key.
    bool longer = false;
    int32_t q =
        binary_tree::descend(ix->tree, data, here, tree_roots(ix)[h - head_base[tree_chain]],
                             window_start, [&](int32_t, int32_t n) {
                                 longer = n > than;
                                 return !longer;
                             });
    if (longer) return 1;
    // Past tree_key bytes: the positions sharing all of them, from the nearest one. A periodic
    // key puts every position in phase of every stretch here: the full search steps through
    // those faster.
    const uint16_t* lists = tree_lists(ix);
    for (int32_t steps = 0; q >= window_start;) {
        if (longer_than(data + q, here, than)) return 1;
        if (++steps == 16) {
            uint64_t v0, v1;
            load_key_bytes(here, length_cap, &v0, &v1);
            if (short_period(here, v0, v1, length_cap) != 0) return 1;
        }
        int32_t n = binary_tree::next_same(lists, q);
        if (n == q) break;
        q = n;
    }
    return 0;
}

// The look-ahead question (see longer_match) at cur when the 16-byte key (head h) has a tree and
// no nearest position has more than `than` bytes: the search's tree stage under the floor, as the
// search would reach it on its first step on that chain, after the nearest positions' best of
// `than` bytes if any. Returns the answer, -1 when the key has lost its tree, or -2 when the key
// is periodic (the search's chain walk goes on with its steps through the stretches).
[[gnu::noinline]] int32_t tree_question(match_index* ix, int32_t weight, int32_t cur,
                                        int32_t window_start, int32_t length_cap, int32_t* distance,
                                        const match_limit_table& limits, int32_t than, uint32_t h) {
    const uint8_t* data = ix->data;
    const int32_t chain_low = cur - near_span;
    search_state s = {0, 30, than - 1};
    int32_t d = 0;
    for (uint32_t hits = near_hits(data, chain_low, cur, than - 1); hits != 0;) {
        int j = 31 - __builtin_clz(hits); // the nearest left
        if (try_candidate<true>(data, weight, cur, chain_low + j, length_cap, &d, limits, &s) ==
            reached_cap)
            return -2; // a nearest one reaches the cap: the search under the floor says so
        hits &= (1u << j) - 1;
    }
    s.floor = than;
    int32_t rest =
        tree_search<true>(ix, weight, cur, length_cap, &d, limits, &s, INT32_MAX, window_start, h);
    if (rest == tree_capped || (rest == tree_done && s.best_len > than)) {
        *distance = d;
        return rest == tree_capped ? length_cap : s.best_len;
    }
    if (rest == tree_done) return 0;
    return rest == tree_none ? -1 : -2;
}

constexpr int32_t periodic_walk = INT32_MIN;

// Whether the first bytes at here of a key of the given length repeat with a period of up to 16
// bytes: then its chain holds every position of every stretch of the pattern.
inline bool periodic_key(const uint8_t* here, int32_t key, int32_t length_cap) {
    uint64_t v0, v1;
    load_key_bytes(here, length_cap, &v0, &v1);
    const int32_t period = short_period(here, v0, v1, length_cap);
    return period != 0 && (key <= 2 * period ||
                           common_length(here + period, here, 0, key - period) == key - period);
}

// The rest of the look-ahead question's walk on chain c past its 16th step, at q: the first
// candidate longer than `than`, one below window_start when there is none, or periodic_walk
// when the key is periodic (the full search steps through its stretches faster). The steps of
// a walk on a chain standing in for the one wanted count against leaving that one out.
[[gnu::noinline]] int32_t long_question_walk(match_index* ix, int c, int32_t q,
                                             int32_t window_start, const uint8_t* here,
                                             int32_t length_cap, int32_t than) {
    if (periodic_key(here, key_length[c], length_cap)) return periodic_walk;
    int32_t steps = 16;
    const uint8_t* data = ix->data;
    const uint16_t* links = ix->links + c * link_stride; // chain c's ring
    auto next_on_chain = [&](int32_t p) { return stamp_position(links[p & (ring - 1)], p); };
    if (than >= 7) {
        // longer_than with the current 8 bytes up to offset than read once for the walk.
        uint64_t tail;
        std::memcpy(&tail, here + than - 7, 8);
        const uint8_t* tail_at = data + than - 7;
        // The position pointer-wide: it indexes the bytes at every step with no widening.
        auto next_wide = [&](intptr_t at) __attribute__((always_inline)) {
            return at - static_cast<uint16_t>(at - links[at & (ring - 1)]); // stamp_position
        };
        intptr_t w = next_wide(q);
        for (; w >= window_start; w = next_wide(w)) {
            uint64_t x;
            std::memcpy(&x, tail_at + w, 8);
            if (x == tail && same_words(data + w, here, than - 7)) break;
            ++steps;
        }
        q = static_cast<int32_t>(w);
    } else {
        for (q = next_on_chain(q); q >= window_start && !longer_than(data + q, here, than);
             q = next_on_chain(q))
            ++steps;
    }
    // Past the limit the count is not needed: it stops there (a walk is at most a window long).
    if (const int want = chain_for(than + 1); c < want && ix->detour[want] <= detour_total)
        ix->detour[want] += steps;
    return q;
}

// head_of for a chain known only at run time, each chain's hash in its constant form (no look-up
// of the key's shift, factor and head range).
template <int S> inline uint32_t head_of_chain(int c, uint64_t v0, uint64_t v1) {
    static_assert(chain_count == 7);
    switch (c) {
    case 0:
        return head_of<S>(0, v0, v1);
    case 1:
        return head_of<S>(1, v0, v1);
    case 2:
        return head_of<S>(2, v0, v1);
    case 3:
        return head_of<S>(3, v0, v1);
    case 4:
        return head_of<S>(4, v0, v1);
    case 5:
        return head_of<S>(5, v0, v1);
    default:
        return head_of<S>(6, v0, v1);
    }
}

// The look-ahead question: find_match's result when it is longer than `than`, else 0 with the
// distance untouched. The walk along the chain of than + 1 bytes asks each candidate only
// whether it is longer; at the first that is, the search takes over under a floor of `than`,
// and its result is exactly the scan's whenever that is longer than `than`:
// - in the nearest 8 positions (distance costs 0 to 2) a candidate longer than the best always
//   passes the cost test, so the search weighs only those of `than` bytes or more there: the
//   shorter ones, passed over, change nothing that decides a longer one;
// - farther out (costs 3 to 14 in the window), a candidate y of more than `than` bytes is two
//   bytes or more longer than any best of at most `than` bytes (and passes), or one byte longer
//   than a best of exactly `than`: with the weight at 12 or more it then fails only against a
//   best whose cost is 12 or more below its own (at most 2): one from the nearest 8, which the
//   search has.
//   So the candidates of at most `than` bytes out there are passed over too, and the first one
//   accepted leaves the search in the scan's own state;
// - the limit table depends on y alone.
// The call is one the chains serve (chains_serve, as the caller knows it; a call they do not
// serve is scan_longer's). The index, weight and limit table are the pass's (a caller outside a
// pass gives a match_pass of its own): six arguments, all in registers.
template <int S>
int32_t longer_match(const match_pass* p, int32_t cur, int32_t window_start, int32_t length_cap,
                     int32_t* distance, int32_t than) {
    if (length_cap <= than) return 0; // the search never chooses more than the cap
    match_index* ix = p->index;
    const int32_t weight = p->weight;
    const match_limit_table& limits = *p->limits;
    // The two ends of the question are forced inline: out of line, each takes the question's
    // arguments by reference, which keeps them in memory across the whole question.
    auto exactly = [&]() __attribute__((always_inline)) {
        int32_t d = 0;
        int32_t n = served_search<S>(ix, weight, cur, window_start, length_cap, &d, limits);
        if (n <= than || n == 0) return 0;
        *distance = d;
        return n;
    };
    if (than < 2) return exactly();
    // A candidate of more than `than` bytes is there (at `at` on chain `chain`, or -1 for none
    // known): the search under that floor, from there on.
    const bool floor_holds = weight >= 12 && weight <= 64; // the floor's argument needs these
    auto from_here = [&](int chain, int32_t at, uint64_t v0, uint64_t v1)
        __attribute__((always_inline)) {
        if (!floor_holds) return exactly();
        const resumed from = {than, chain, at, v0, v1};
        int32_t d = 0;
        int32_t n = ix->tree != nullptr
                        ? full_search<S, true, true>(ix, weight, cur, window_start, length_cap, &d,
                                                     limits, &from)
                        : full_search<S, false, true>(ix, weight, cur, window_start, length_cap, &d,
                                                      limits, &from);
        if (n < 0) return exactly(); // a periodic key: the whole search steps through it
        if (n <= than) return 0;
        *distance = d;
        return n;
    };
    const uint8_t* data = ix->data;
    const uint8_t* here = data + cur;
    // Every candidate of than + 1 bytes or more lies on this chain, or among the nearest.
    int c = walk_chain(ix, than + 1);
    uint64_t v0, v1;
    load_key_bytes(here, length_cap, &v0, &v1);
    uint32_t head = head_of_chain<S>(c, v0, v1);
    __builtin_prefetch(ix->heads + head);
    update_chains<S>(ix, cur);
    if (ix->serve[c] != c) { // the chain was dropped as the chains came up to date
        c = ix->serve[c];
        head = head_of<S>(c, v0, v1);
    }
    auto longer_at = [&](int32_t q) { return longer_than(data + q, here, than); };
    int32_t chain_low = cur - near_span;
    if (chain_low >= window_start) {
        for (uint32_t hits = near_hits(data, chain_low, cur, than); hits != 0; hits &= hits - 1)
            if (longer_at(chain_low + __builtin_ctz(hits))) return from_here(-1, 0, v0, v1);
    } else {
        for (int32_t q = cur - 1; q >= window_start; --q)
            if (longer_at(q)) return exactly();
        return 0;
    }
    // Whether a candidate of more than `than` bytes may be there: then the full search decides.
    const bool tree_ok = c == tree_chain && length_cap >= binary_tree::tree_key;
    if (!tree_ok) {
        int32_t steps = 0;
        for (int32_t q = stamp_position(ix->heads[head], ix->next); q >= window_start;
             q = older(ix, c, q)) {
            if (longer_at(q)) return from_here(c, q, v0, v1);
            if (++steps == 16) {
                q = long_question_walk(ix, c, q, window_start, here, length_cap, than);
                if (q == periodic_walk) return exactly();
                return q >= window_start ? from_here(c, q, v0, v1) : 0;
            }
        }
        return 0;
    }
    // A key with a tree: the search's tree stage under the floor (see tree_question).
    if (has_tree(ix, head) && floor_holds) {
        int32_t n =
            tree_question(ix, weight, cur, window_start, length_cap, distance, limits, than, head);
        if (n >= 0) return n;
        if (n == -2) return from_here(-1, 0, v0, v1);
        // The key has lost its tree: its chain is walked.
    }
    int32_t ask = -1; // where a candidate longer than `than` was met; -2 for a periodic key
    int32_t answer = -1;
    // longer_than, with the current bytes read once for the whole walk: a candidate whose 8 bytes
    // up to offset than differ from these is no longer than `than`, and one whose 8 bytes equal
    // them is longer when the bytes before them are equal too (than + 1 is at least this chain's
    // 16-byte key, so than is 7 or more, the form longer_than takes).
    static_assert(key_length[tree_chain] - 1 >= 7);
    uint64_t tail;
    std::memcpy(&tail, here + than - 7, 8);
    const uint8_t* tail_at = data + than - 7;
    const uint16_t* links = ix->links + tree_chain * link_stride; // the 16-byte chain's ring
    // The first 16 steps, with no call in the loop; then, past the periodic test, the rest, which
    // stops once more at tree_build_steps.
    // Positions pointer-wide here: they index the bytes at every step with no widening.
    auto next_on_chain = [&](intptr_t at) __attribute__((always_inline)) {
        return at - static_cast<uint16_t>(at - links[at & (ring - 1)]); // stamp_position
    };
    intptr_t q = stamp_position(ix->heads[head], ix->next);
    for (int32_t left = 16; q >= window_start; q = next_on_chain(q)) {
        uint64_t x;
        std::memcpy(&x, tail_at + q, 8);
        if (x == tail && same_words(data + q, here, than - 7)) {
            ask = static_cast<int32_t>(q);
            break;
        }
        if (--left == 0) break;
    }
    if (ask < 0 && q >= window_start) {
        // At 16 steps a periodic key goes to the full search, which steps through its
        // stretches faster; at tree_build_steps the key gets a tree.
        if (periodic_key(here, key_length[c], length_cap)) {
            ask = -2;
        } else {
            int32_t left = tree_build_steps - 16; // the count past 0 never meets 0 again
            for (q = next_on_chain(q); q >= window_start; q = next_on_chain(q)) {
                uint64_t x;
                std::memcpy(&x, tail_at + q, 8);
                if (x == tail && same_words(data + q, here, than - 7)) {
                    ask = static_cast<int32_t>(q);
                    break;
                }
                if (--left != 0) continue;
                if (build_tree(ix, head)) {
                    // A long walk: from here on the key's new tree answers.
                    answer = tree_longer(ix, cur, length_cap, window_start, than, head);
                    if (answer >= 0) break;
                }
            }
        }
    }
    if (ask >= 0) return from_here(c, ask, v0, v1);
    if (ask == -2) return exactly();
    if (answer > 0) return from_here(-1, 0, v0, v1);
    return 0;
}

// The look-ahead question for a call the chains do not serve: the plain scan's answer.
[[gnu::noinline]] int32_t scan_longer(const match_index* ix, int32_t weight, int32_t cur,
                                      int32_t window_start, int32_t length_cap, int32_t* distance,
                                      const match_limit_table& limits, int32_t than) {
    if (length_cap <= than) return 0; // the search never chooses more than the cap
    int32_t d = 0;
    int32_t n = find_match_scan(ix->data, weight, cur, window_start, length_cap, &d, limits);
    if (n <= than || n == 0) return 0;
    *distance = d;
    return n;
}

} // namespace

int32_t find_next_match(match_index* ix, int32_t weight, int32_t cur, int32_t window,
                        int32_t* length, int32_t* distance, const match_limit_table& limits) {
    return with_shrink(ix->head_shrink, [&](auto S) {
        return next_match<S>(ix, weight, cur, window, length, distance, limits);
    });
}

int32_t find_match_longer(match_index* ix, int32_t weight, int32_t cur, int32_t window_start,
                          int32_t length_cap, int32_t* distance, const match_limit_table& limits,
                          int32_t than) {
    if (!chains_serve(ix, cur, window_start, length_cap, limits))
        return scan_longer(ix, weight, cur, window_start, length_cap, distance, limits, than);
    const match_pass p = {ix, weight, 0, &limits, nullptr, nullptr, nullptr};
    return with_shrink(ix->head_shrink, [&](auto S) {
        return longer_match<S>(&p, cur, window_start, length_cap, distance, than);
    });
}

namespace {

// The pass's entries for heads S bits narrower, on an index whose chains serve the pass's limit
// table and window (match_pass_start): of chains_serve only what changes from call to call is
// left to ask.
inline bool pass_serves(const match_index* ix, int32_t cur) {
    return cur <= ix->end - 3 && ix->next <= cur - near_span;
}
inline int32_t window_start_at(const match_pass* p, int32_t cur) {
    return cur - p->window < 0 ? 0 : cur - p->window;
}

// served_search for a pass: its weight is the same for every call, so the triples' form is
// chosen with the entry, and the two forms are called directly (here no caller inlines them).
template <int S, bool triples>
int32_t pass_find(const match_pass* p, int32_t cur, int32_t* distance) {
    match_index* ix = p->index;
    const int32_t window_start = window_start_at(p, cur), length_cap = ix->end - cur;
    if (!pass_serves(ix, cur))
        return find_match_scan(ix->data, p->weight, cur, window_start, length_cap, distance,
                               *p->limits);
    if (ix->tree != nullptr)
        return full_search<S, true, false, triples>(ix, p->weight, cur, window_start, length_cap,
                                                    distance, *p->limits, nullptr);
    return full_search<S, false, false, triples>(ix, p->weight, cur, window_start, length_cap,
                                                 distance, *p->limits, nullptr);
}

template <int S>
int32_t pass_next(const match_pass* p, int32_t cur, int32_t* length, int32_t* distance) {
    return next_match<S, true>(p->index, p->weight, cur, p->window, length, distance, *p->limits);
}

template <int S>
int32_t pass_longer(const match_pass* p, int32_t cur, int32_t* distance, int32_t than) {
    match_index* ix = p->index;
    if (!pass_serves(ix, cur))
        return scan_longer(ix, p->weight, cur, window_start_at(p, cur), ix->end - cur, distance,
                           *p->limits, than);
    return longer_match<S>(p, cur, window_start_at(p, cur), ix->end - cur, distance, than);
}

// The general entries, for a pass the chains cannot serve at all.
int32_t any_find(const match_pass* p, int32_t cur, int32_t* distance) {
    match_index* ix = p->index;
    return find_match(ix, p->weight, cur, window_start_at(p, cur), ix->end - cur, distance,
                      *p->limits);
}
int32_t any_next(const match_pass* p, int32_t cur, int32_t* length, int32_t* distance) {
    return find_next_match(p->index, p->weight, cur, p->window, length, distance, *p->limits);
}
int32_t any_longer(const match_pass* p, int32_t cur, int32_t* distance, int32_t than) {
    match_index* ix = p->index;
    return find_match_longer(ix, p->weight, cur, window_start_at(p, cur), ix->end - cur, distance,
                             *p->limits, than);
}

} // namespace

void match_pass_start(match_pass* p, match_index* ix, int32_t weight, int32_t window,
                      const match_limit_table& limits) {
    p->index = ix;
    p->weight = weight;
    p->window = window;
    p->limits = &limits;
    // What chains_serve asks that stays the same for every call of the pass: the index's memory,
    // the limit table, and the window within the chains' reach (window_start >= 0 and
    // cur + length_cap == end hold by the pass's form).
    if (ix->heads == nullptr || limits[0] < -near_span || limits[1] < -pair_reach ||
        window > max_reach) {
        p->find = any_find;
        p->next = any_next;
        p->longer = any_longer;
        return;
    }
    with_shrink(ix->head_shrink, [&](auto S) {
        p->find = triples_weight(weight) ? pass_find<S, true> : pass_find<S, false>;
        p->next = pass_next<S>;
        p->longer = pass_longer<S>;
    });
}

} // namespace vandrel
