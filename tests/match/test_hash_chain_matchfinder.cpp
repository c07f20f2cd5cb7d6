// The chained match search against the plain scan, call by call: same length, same distance,
// the distance untouched when nothing is found. Inputs are built to stress the tie and limit
// rules: long runs, periodic data, near-repeats with many candidates, pairs and triples at the
// limit-table and window edges, and far candidates one byte longer than a near best.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "match/binary_tree_matchfinder.h"
#include "match/match_finder.h"

using namespace vandrel;

namespace {

struct rng {
    uint64_t s;
    uint32_t next() {
        s += 0x9E3779B97F4A7C15ull;
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

using bytes = std::vector<uint8_t>;

bytes small_alphabet(size_t n, uint32_t symbols, uint64_t seed) {
    rng r{seed};
    bytes v(n);
    for (auto& b : v) b = static_cast<uint8_t>('a' + r.below(symbols));
    return v;
}

// Runs of one byte, 1 to 300 long, of few different bytes.
bytes runs(size_t n, uint64_t seed) {
    rng r{seed};
    bytes v;
    while (v.size() < n) {
        uint8_t b = static_cast<uint8_t>(r.below(3));
        size_t len = 1 + r.below(r.below(4) == 0 ? 300 : 12);
        v.insert(v.end(), len, b);
    }
    v.resize(n);
    return v;
}

// Runs of 0x00 or 0xFF from 1 to 3000 long, most of them short, each followed by 1 to 3
// other bytes: many candidates lie inside runs and match as far as the run lengths allow.
bytes long_runs(size_t n, uint64_t seed) {
    rng r{seed};
    bytes v;
    while (v.size() < n) {
        uint8_t b = r.below(2) ? 0x00 : 0xFF;
        size_t len = 1 + (r.below(8) == 0 ? r.below(3000) : r.below(40));
        v.insert(v.end(), len, b);
        for (uint32_t k = 1 + r.below(3); k > 0; --k)
            v.push_back(static_cast<uint8_t>(1 + r.below(4)));
    }
    v.resize(n);
    return v;
}

// A period of p bytes repeated, with one byte in about every `mutate` changed.
bytes periodic(size_t n, size_t p, uint32_t mutate, uint64_t seed) {
    rng r{seed};
    bytes period(p);
    for (auto& b : period) b = static_cast<uint8_t>(r.below(256));
    bytes v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = period[i % p];
        if (r.below(mutate) == 0) v[i] = static_cast<uint8_t>(r.below(256));
    }
    return v;
}

// Copies of one block, each with a changed byte or two: every copy is a candidate and the
// farther ones are often one byte longer than the nearer.
bytes near_repeats(size_t n, size_t block, uint64_t seed) {
    rng r{seed};
    bytes base(block);
    for (auto& b : base) b = static_cast<uint8_t>('A' + r.below(20));
    bytes v;
    while (v.size() < n) {
        bytes copy = base;
        for (uint32_t k = r.below(3); k > 0; --k)
            copy[r.below(block)] = static_cast<uint8_t>(r.below(256));
        v.insert(v.end(), copy.begin(), copy.end() - r.below(3));
    }
    v.resize(n);
    return v;
}

// Copies of one block, copy k with its byte k changed (one copy in block + 1 unchanged): the
// search at each position meets candidates that differ from it at every offset in turn, just
// before, at and past the best length so far.
bytes one_byte_off(size_t n, size_t block, uint64_t seed) {
    rng r{seed};
    bytes base(block);
    for (auto& b : base) b = static_cast<uint8_t>('a' + r.below(26));
    bytes v;
    for (size_t k = 0; v.size() < n; k = (k + 1) % (block + 1)) {
        bytes copy = base;
        if (k < block) copy[k] = static_cast<uint8_t>(copy[k] ^ 0x20);
        v.insert(v.end(), copy.begin(), copy.end());
    }
    v.resize(n);
    return v;
}

// Random bytes with, now and then, a copy of 2 to 40 earlier bytes from up to 40000 back:
// long stretches where every search finds nothing, ended by matches at every reach.
bytes sparse_copies(size_t n, uint64_t seed) {
    rng r{seed};
    bytes v;
    while (v.size() < n) {
        if (v.size() > 64 && r.below(24) == 0) {
            size_t back = 1 + r.below(static_cast<uint32_t>(std::min<size_t>(v.size(), 40000)));
            size_t len = 2 + r.below(39);
            for (size_t k = 0; k < len; ++k) v.push_back(v[v.size() - back]);
        } else {
            v.push_back(static_cast<uint8_t>(r.below(256)));
        }
    }
    v.resize(n);
    return v;
}

// Runs of one random byte, each lo to hi copies long.
bytes byte_runs(size_t n, uint32_t lo, uint32_t hi, uint64_t seed) {
    rng r{seed};
    bytes v;
    while (v.size() < n)
        v.insert(v.end(), lo + r.below(hi - lo + 1), static_cast<uint8_t>(r.next()));
    v.resize(n);
    return v;
}

// Zeros with about one byte in `every` random.
bytes sparse_noise(size_t n, uint32_t every, uint64_t seed) {
    rng r{seed};
    bytes v(n);
    for (auto& b : v)
        if (r.below(every) == 0) b = static_cast<uint8_t>(r.next());
    return v;
}

// A pattern repeated, with about one byte in `every` random: periodic stretches whose
// pattern may itself hold runs and shorter repeats.
bytes pattern_noise(size_t n, const std::string& pattern, uint32_t every, uint64_t seed) {
    rng r{seed};
    bytes v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = r.below(every) == 0 ? static_cast<uint8_t>(r.next())
                                   : static_cast<uint8_t>(pattern[i % pattern.size()]);
    return v;
}

// Lines of a few record forms, each a fixed opening shared by all its lines (its length from
// `shared`) and a short varying tail, as in repetitive XML: thousands of positions share their
// first 16 bytes and more, and part ways just past the current match. A `run` of one byte
// opens one of the forms when set (a periodic opening).
bytes records(size_t n, std::initializer_list<int> shared, uint64_t seed, bool run = false) {
    rng r{seed};
    std::vector<std::string> forms;
    for (int len : shared) {
        std::string f;
        for (int k = 0; k < len; ++k) f.push_back(static_cast<char>('a' + r.below(26)));
        forms.push_back(f);
    }
    if (run) forms.push_back(std::string(90, ' ') + "<v>");
    bytes v;
    while (v.size() < n) {
        const std::string& f = forms[r.below(static_cast<uint32_t>(forms.size()))];
        v.insert(v.end(), f.begin(), f.end());
        for (uint32_t k = r.below(4); k > 0; --k)
            v.push_back(static_cast<uint8_t>('0' + r.below(3)));
        v.push_back('"');
        v.push_back('\n');
    }
    v.resize(n);
    return v;
}

// Rows of a bitmap, 3 bytes a pixel: runs of a few colours, each row mostly the one above it
// with some pixels changed.
bytes bitmap_rows(size_t n, size_t width, uint64_t seed) {
    rng r{seed};
    bytes row(3 * width);
    for (size_t x = 0; x < width;) {
        uint8_t c = static_cast<uint8_t>(r.below(4) * 60);
        for (size_t k = 1 + r.below(40); k > 0 && x < width; --k, ++x)
            for (size_t j = 0; j < 3; ++j) row[3 * x + j] = static_cast<uint8_t>(c + j);
    }
    bytes v;
    while (v.size() < n) {
        for (uint32_t k = r.below(6); k > 0; --k)
            row[3 * r.below(static_cast<uint32_t>(width)) + r.below(3)] ^= 0x11;
        v.insert(v.end(), row.begin(), row.end());
    }
    v.resize(n);
    return v;
}

bytes joined(std::initializer_list<bytes> parts) {
    bytes v;
    for (const bytes& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

bytes words(size_t n, uint64_t seed) {
    static const char* const vocabulary[] = {"the ", "then ",  "there ",   "a ",      "an ",
                                             "and ", "match ", "matches ", "window ", "win ",
                                             "\n",   "in ",    "inside ",  "side ",   "de "};
    rng r{seed};
    bytes v;
    while (v.size() < n) {
        std::string w = vocabulary[r.below(15)];
        v.insert(v.end(), w.begin(), w.end());
    }
    v.resize(n);
    return v;
}

struct result {
    int32_t length, distance;
    bool operator==(const result&) const = default;
};

std::ostream& operator<<(std::ostream& o, const result& r) {
    return o << r.length << " at " << r.distance;
}

int32_t window_start_of(int32_t cur) { return cur - match_window < 0 ? 0 : cur - match_window; }

result scan_at(const bytes& v, int32_t cur, const match_limit_table& limits) {
    int32_t d = 0x5EED;
    int32_t n = find_match_scan(v.data(), match_length_weight, cur, window_start_of(cur),
                                static_cast<int32_t>(v.size()) - cur, &d, limits);
    return {n, d};
}

result fast_at(match_index* ix, const bytes& v, int32_t cur, const match_limit_table& limits) {
    int32_t d = 0x5EED;
    int32_t n = find_match(ix, match_length_weight, cur, window_start_of(cur),
                           static_cast<int32_t>(v.size()) - cur, &d, limits);
    return {n, d};
}

// The look-ahead question at cur; the scan's answer is its result when longer than `than`,
// else 0 with the distance untouched.
result longer_at(match_index* ix, const bytes& v, int32_t cur, const match_limit_table& limits,
                 int32_t than) {
    int32_t d = 0x5EED;
    int32_t n = find_match_longer(ix, match_length_weight, cur, window_start_of(cur),
                                  static_cast<int32_t>(v.size()) - cur, &d, limits, than);
    return {n, d};
}

result longer_of(const result& scan, int32_t than) {
    return scan.length > than ? scan : result{0, 0x5EED};
}

// Calls at every position in turn, the look-ahead question first (for thans around the
// scan's length and one more) and then the search; returns the number of mismatches
// (reported as failures).
int compare_every_position(const bytes& v, const match_limit_table& limits, const char* what) {
    match_index ix;
    EXPECT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
    int bad = 0;
    for (int32_t cur = 0; cur < static_cast<int32_t>(v.size()) && bad < 5; ++cur) {
        result want = scan_at(v, cur, limits);
        for (int32_t than : {want.length, want.length - 1, 2 + cur % 9}) {
            result got = longer_at(&ix, v, cur, limits, than);
            if (!(got == longer_of(want, than))) {
                ADD_FAILURE() << what << " at " << cur << " longer than " << than << ": " << got
                              << ", scan " << want;
                ++bad;
            }
        }
        result got = fast_at(&ix, v, cur, limits);
        if (!(got == want)) {
            ADD_FAILURE() << what << " at " << cur << ": " << got << ", scan " << want;
            ++bad;
        }
    }
    match_index_release(&ix);
    return bad;
}

// The first match find_next_match finds from cur on, against the scan at each position.
int32_t compare_next_match(match_index* ix, const bytes& v, int32_t cur,
                           const match_limit_table& limits, result* found, const char* what) {
    int32_t end = static_cast<int32_t>(v.size());
    result want = {0, 0x5EED};
    int32_t want_at = cur;
    for (; want_at < end; ++want_at) {
        result s = scan_at(v, want_at, limits);
        if (s.length > 0) {
            want = s;
            break;
        }
    }
    *found = {-1, 0x5EED};
    int32_t at = find_next_match(ix, match_length_weight, cur, match_window, &found->length,
                                 &found->distance, limits);
    if (at != want_at || !(*found == want))
        ADD_FAILURE() << what << " from " << cur << ": " << *found << " at " << at << ", scan "
                      << want << " at " << want_at;
    return at;
}

// Calls in the order the encoders make them: at i and, for a match of 2 or more, the
// look-ahead question at i + 1, skipping the positions a match covers and reusing a longer
// look-ahead match; after a search that finds nothing, the stretch search from i + 1 (next,
// returning where its match starts). Every result is compared with scan's; returns the number
// of mismatches (reported as failures, up to five).
template <typename Find, typename Next, typename Longer, typename Scan>
int drive_encoder_order(int32_t end, Find find, Next next, Longer longer, Scan scan,
                        const std::string& what, int32_t from = 1) {
    int bad = 0;
    auto check = [&](const result& got, const result& want, int32_t at, const char* call) {
        if (got == want) return;
        ADD_FAILURE() << what << ", " << call << " at " << at << ": " << got << ", scan " << want;
        ++bad;
    };
    result carried = {-1, 0};
    for (int32_t i = from; i < end && bad < 5;) {
        result m = carried;
        if (carried.length < 0) {
            m = scan(i);
            check(find(i), m, i, "search");
            if (m.length == 0) {
                int32_t want_at = i + 1;
                result want = {0, 0x5EED};
                for (; want_at < end && want.length == 0; ++want_at) want = scan(want_at);
                if (want.length > 0) --want_at;
                result got = {-1, 0x5EED};
                int32_t at = next(i + 1, &got);
                check(got, want, i + 1, "stretch");
                if (at != want_at) check({at, 0}, {want_at, 0}, i + 1, "stretch's end");
                i = want_at;
                carried = i < end ? want : result{-1, 0};
                continue;
            }
        }
        carried = {-1, 0};
        if (m.length >= 2) {
            result want = longer_of(scan(i + 1), m.length);
            check(longer(i + 1, m.length), want, i + 1, "look-ahead");
            if (want.length > m.length) {
                carried = want;
                m.length = 0;
            }
        }
        i += m.length == 0 ? 1 : m.length;
    }
    return bad;
}

// The encoders' order through find_match, find_next_match and find_match_longer.
int compare_encoder_order(const bytes& v, const match_limit_table& limits, const char* what) {
    int32_t end = static_cast<int32_t>(v.size());
    match_index ix;
    EXPECT_TRUE(match_index_start(&ix, v.data(), end));
    int bad = drive_encoder_order(
        end, [&](int32_t cur) { return fast_at(&ix, v, cur, limits); },
        [&](int32_t cur, result* found) {
            return find_next_match(&ix, match_length_weight, cur, match_window, &found->length,
                                   &found->distance, limits);
        },
        [&](int32_t cur, int32_t than) { return longer_at(&ix, v, cur, limits, than); },
        [&](int32_t cur) { return scan_at(v, cur, limits); }, what);
    match_index_release(&ix);
    return bad;
}

// A photograph's rows, 3 bytes a pixel: smooth gradients with a little noise in every channel,
// each row close to the one above. Most matches are of 2 to 4 bytes, at every distance.
bytes photo_rows(size_t n, size_t width, uint64_t seed) {
    rng r{seed};
    bytes v(n);
    for (size_t i = 0; i < n; ++i) {
        size_t pixel = i / 3, x = pixel % width, y = pixel / width, channel = i % 3;
        size_t base = x * (channel + 1) / 8 + y + channel * 70;
        v[i] = static_cast<uint8_t>(base + r.below(3));
    }
    return v;
}

// Markup of short tags and attribute openings with a few varying bytes between them: repeats
// of 2 to 12 bytes everywhere, few of them long.
bytes markup(size_t n, uint64_t seed) {
    static const char* const parts[] = {"<a>",    "</a>",      "<b id=\"", "\">", "<br/>",
                                        " c=\"x", "</td><td>", "&amp;",    "=\"", "<li>"};
    rng r{seed};
    bytes v;
    while (v.size() < n) {
        const char* p = parts[r.below(10)];
        v.insert(v.end(), p, p + std::strlen(p));
        for (uint32_t k = r.below(4); k > 0; --k)
            v.push_back(static_cast<uint8_t>('a' + r.below(8)));
    }
    v.resize(n);
    return v;
}

// Copies of a few 64-byte records, each copied 20 to 200 times in a row.
bytes period_blocks(size_t n, uint64_t seed) {
    rng r{seed};
    bytes v;
    while (v.size() < n) {
        bytes rec = records(64 + r.below(64), {64}, seed + v.size());
        for (uint32_t k = 20 + r.below(180); k > 0; --k) v.insert(v.end(), rec.begin(), rec.end());
    }
    v.resize(n);
    return v;
}

// A service log: every line one template, a clock advancing a few seconds a line, ids, paths and
// sizes that vary. Each key of the template is shared by every line in the window, and its
// positions part ways a few bytes past it (the clock's digits, an id, a number).
bytes log_lines(size_t n, uint64_t seed) {
    static const char* const levels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
    rng r{seed};
    std::string s;
    uint32_t t = 8 * 3600;
    char line[200];
    while (s.size() < n) {
        t += r.below(4);
        std::snprintf(line, sizeof line,
                      "2026-12-20 %02u:%02u:%02u %s [worker-%u] request id=%08x "
                      "path=/api/v1/items/%u status=%u bytes=%u\n",
                      t / 3600 % 24, t / 60 % 60, t % 60, levels[r.below(4)], r.below(16), r.next(),
                      r.below(5000), r.below(3) != 0 ? 200u : 404u, r.below(60000));
        s += line;
    }
    bytes v(s.begin(), s.end());
    v.resize(n);
    return v;
}

// JSON records of one shape: the same keys and indentation in every record, codes counting
// up, names of a few syllables, a type from four.
bytes json_records(size_t n, uint64_t seed) {
    static const char* const syllables[] = {"ka", "ri", "mon", "te", "sa", "lo", "vi", "an"};
    static const char* const kinds[] = {"Parish", "Region", "District", "Province"};
    rng r{seed};
    std::string s = "{\n  \"items\": [\n";
    char rec[200];
    for (uint32_t k = 0; s.size() < n; ++k) {
        std::string name;
        for (uint32_t j = 2 + r.below(3); j > 0; --j) name += syllables[r.below(8)];
        std::snprintf(rec, sizeof rec,
                      "    {\n      \"code\": \"%c%c-%02u\",\n      \"name\": \"%s\",\n"
                      "      \"type\": \"%s\"\n    },\n",
                      'A' + k / 2600 % 26, 'A' + k / 100 % 26, k % 100, name.c_str(),
                      kinds[r.below(4)]);
        s += rec;
    }
    bytes v(s.begin(), s.end());
    v.resize(n);
    return v;
}

const match_limit_table* const tables[] = {&j4r9_match_limits, &mo7k_match_limits};

// Filler that repeats nothing within 3 bytes and shares no byte with ASCII probes placed in it.
bytes probe_filler(size_t n) {
    bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x80 + (i * 7 + i / 61) % 127);
    return v;
}

} // namespace

TEST(HashChainMatchFinder, EveryPositionOfVariedInputs) {
    struct {
        const char* what;
        bytes data;
    } inputs[] = {
        {"two symbols", small_alphabet(6000, 2, 1)},
        {"four symbols", small_alphabet(9000, 4, 2)},
        {"runs", runs(9000, 3)},
        {"long runs", long_runs(12000, 22)},
        {"period 1", periodic(5000, 1, 40, 4)},
        {"period 3", periodic(7000, 3, 50, 5)},
        {"period 509", periodic(9000, 509, 200, 6)},
        {"period 2047", periodic(9000, 2047, 300, 7)},
        {"near repeats", near_repeats(9000, 40, 8)},
        {"short near repeats", near_repeats(6000, 7, 9)},
        {"copies, each one byte off", one_byte_off(9000, 24, 60)},
        {"words", words(9000, 10)},
        {"tiny", {'x', 'x', 'y', 'x', 'x', 'x', 'y', 'x'}},
        // Hard cases for chains: every key of a stretch shared by thousands of positions.
        {"runs of 16 to 64", byte_runs(9000, 16, 64, 30)},
        {"runs of 33", byte_runs(9000, 33, 33, 31)},
        // Runs long enough for the run start's 32-byte steps, ending at every offset in them.
        {"runs of 40 to 300", byte_runs(9000, 40, 300, 78)},
        {"zeros, sparse noise", sparse_noise(12000, 1000, 32)},
        {"period 2, sparse noise", periodic(9000, 2, 1000, 33)},
        {"period 5, sparse noise", periodic(9000, 5, 500, 34)},
        {"period 8, sparse noise", periodic(9000, 8, 500, 35)},
        {"period 9, sparse noise", periodic(9000, 9, 500, 36)},
        {"period 12, sparse noise", periodic(9000, 12, 500, 37)},
        {"pattern abaab", pattern_noise(9000, "abaab", 300, 38)},
        {"pattern aaab", pattern_noise(9000, "aaab", 300, 39)},
        {"pattern abab ab", pattern_noise(9000, "ababab ab", 300, 40)},
        {"period 13, sparse noise", periodic(9000, 13, 500, 50)},
        {"period 17, sparse noise", periodic(9000, 17, 500, 51)},
        {"pattern of runs, period 16", pattern_noise(9000, "aaaaaaaabbbbbbbc", 400, 52)},
        {"pattern aab...", pattern_noise(9000, "aabaabaabaabaac", 400, 53)},
        // Keys of 16 bytes and far more shared by hundreds of positions that differ just past
        // the current match: the searches the trees of long keys serve.
        {"records sharing 20 to 200 bytes", records(12000, {20, 40, 63, 64, 65, 130, 200}, 56)},
        {"records with a run", records(12000, {30, 70}, 57, true)},
        {"service log", log_lines(16000, 76)},
        {"JSON records", json_records(16000, 77)},
        {"bitmap rows", bitmap_rows(12000, 100, 58)},
        {"photo rows", photo_rows(12000, 160, 72)},
        {"markup", markup(12000, 73)},
        {"records ending in a repeat",
         [] {
             bytes v = records(12000, {24, 80}, 59);
             v.insert(v.end(), v.begin() + 6000, v.begin() + 6400);
             return v;
         }()},
    };
    for (auto& in : inputs)
        for (auto* t : tables) compare_every_position(in.data, *t, in.what);
}

// The search under weights other than the codecs' 12: from 12 on it walks the 3-byte chain
// before the pair chain (a far 2-byte candidate then never beats one of 3 bytes), below 12 in
// the scan's own order, where it can. Inputs rich in 2-byte candidates near 3-byte ones farther
// out, both with one byte from here past the near span's end, and in far matches only; besides
// the codecs' tables, one that bars candidates of 3 to 5 bytes beyond 700 to 6000 positions,
// where the pair chain decides after a walk that met only barred ones.
TEST(HashChainMatchFinder, EveryWeightAgainstTheScan) {
    static const match_limit_table short_reach = {-8,       -512,     -700,     -3000,    -6000,
                                                  -1 << 20, -1 << 20, -1 << 20, -1 << 20, -1 << 20};
    const match_limit_table* const weight_tables[] = {&j4r9_match_limits, &mo7k_match_limits,
                                                      &short_reach};
    struct {
        const char* what;
        bytes data;
    } inputs[] = {
        {"words", words(6000, 80)},
        {"sixteen symbols", small_alphabet(6000, 16, 81)},
        {"copies in noise", sparse_copies(12000, 82)},
        {"markup", markup(6000, 83)},
    };
    for (int32_t weight : {1, 4, 11, 12, 13, 40})
        for (auto& in : inputs)
            for (auto* t : weight_tables) {
                const bytes& v = in.data;
                const int32_t end = static_cast<int32_t>(v.size());
                match_index ix;
                ASSERT_TRUE(match_index_start(&ix, v.data(), end));
                int bad = 0;
                for (int32_t cur = 0; cur < end && bad < 5; ++cur) {
                    int32_t want_d = 0x5EED, got_d = 0x5EED;
                    const int32_t want = find_match_scan(
                        v.data(), weight, cur, window_start_of(cur), end - cur, &want_d, *t);
                    const int32_t got =
                        find_match(&ix, weight, cur, window_start_of(cur), end - cur, &got_d, *t);
                    if (got != want || got_d != want_d) {
                        ADD_FAILURE() << in.what << ", weight " << weight << " at " << cur << ": "
                                      << result{got, got_d} << ", scan " << result{want, want_d};
                        ++bad;
                    }
                }
                match_index_release(&ix);
            }
}

TEST(HashChainMatchFinder, EncoderOrderAcrossTheWindow) {
    // Longer than the chains' ring of links, so old positions leave the window and the ring.
    struct {
        const char* what;
        bytes data;
    } inputs[] = {
        {"near repeats", near_repeats(80000, 300, 11)},
        {"words", words(80000, 12)},
        {"runs", runs(80000, 13)},
        {"long runs", long_runs(90000, 23)},
        {"period 32768", periodic(80000, 32768, 500, 14)},
        {"period 32769", periodic(70000, 32769, 500, 15)},
        {"four symbols", small_alphabet(70000, 8, 16)},
        {"sparse copies", sparse_copies(90000, 24)},
        {"runs of 16 to 64", byte_runs(90000, 16, 64, 41)},
        {"runs of 33", byte_runs(80000, 33, 33, 42)},
        {"two symbols", small_alphabet(80000, 2, 43)},
        {"zeros, sparse noise", sparse_noise(120000, 1000, 44)},
        {"zeros, sparser noise", sparse_noise(120000, 20000, 45)},
        {"period 2, sparse noise", periodic(90000, 2, 1000, 46)},
        {"period 7, sparse noise", periodic(90000, 7, 2000, 47)},
        {"period 16, sparse noise", periodic(90000, 16, 2000, 48)},
        {"pattern abaab", pattern_noise(90000, "abaab", 3000, 49)},
        {"period 11, sparse noise", periodic(90000, 11, 2000, 54)},
        {"pattern of runs, period 16", pattern_noise(90000, "aaaaaaaabbbbbbbc", 3000, 55)},
        {"records sharing 17 to 300 bytes", records(120000, {17, 24, 48, 64, 100, 300}, 64)},
        {"records with a run", records(90000, {40, 66}, 65, true)},
        // Long identical stretches, where many positions enter a key's chain between two
        // searches, then a window of other bytes, then the same records again.
        {"record blocks and a gap", joined({records(40000, {64}, 66), period_blocks(40000, 67),
                                            words(40000, 68), records(40000, {64}, 66)})},
        {"service log", log_lines(150000, 78)},
        {"JSON records", json_records(150000, 79)},
        {"bitmap rows", bitmap_rows(120000, 333, 69)},
        {"photo rows", photo_rows(120000, 640, 74)},
        {"markup", markup(100000, 75)},
        {"period 24, sparse noise", periodic(90000, 24, 3000, 70)},
        {"period 40, sparse noise", periodic(90000, 40, 3000, 71)},
    };
    for (auto& in : inputs)
        for (auto* t : tables) compare_encoder_order(in.data, *t, in.what);
}

// The token passes' entries (match_pass) in the encoders' order, each result against the scan
// with the pass's window and weight. without_memory: the index has no chains, as when its memory
// cannot be obtained.
int compare_pass_order(const bytes& v, const match_limit_table& limits, int32_t window,
                       bool without_memory, const char* what,
                       int32_t weight = match_length_weight) {
    const int32_t end = static_cast<int32_t>(v.size());
    match_index ix;
    EXPECT_TRUE(match_index_start(&ix, v.data(), end));
    if (without_memory) match_index_release(&ix);
    match_pass pass;
    match_pass_start(&pass, &ix, weight, window, limits);
    int bad = drive_encoder_order(
        end,
        [&](int32_t cur) {
            result got = {0, 0x5EED};
            got.length = pass_find_match(&pass, cur, &got.distance);
            return got;
        },
        [&](int32_t cur, result* found) {
            return pass_next_match(&pass, cur, &found->length, &found->distance);
        },
        [&](int32_t cur, int32_t than) {
            result got = {0, 0x5EED};
            got.length = pass_match_longer(&pass, cur, &got.distance, than);
            return got;
        },
        [&](int32_t cur) {
            int32_t d = 0x5EED;
            int32_t n = find_match_scan(v.data(), weight, cur, cur - window < 0 ? 0 : cur - window,
                                        end - cur, &d, limits);
            return result{n, d};
        },
        std::string(what) + ", window " + std::to_string(window) + ", weight " +
            std::to_string(weight));
    match_index_release(&ix);
    return bad;
}

// Random bytes with, every few hundred bytes, 12 bytes copied from exactly `back` or back + 1
// positions before: matches just inside and just outside a window of `back` bytes.
bytes edge_copies(size_t n, int32_t back, uint64_t seed) {
    rng r{seed};
    bytes v;
    while (v.size() < n) {
        if (v.size() > size_t(back) + 1 && r.below(300) == 0) {
            size_t from = v.size() - size_t(back) - r.below(2);
            for (size_t k = 0; k < 12; ++k) v.push_back(v[from + k]);
        } else {
            v.push_back(static_cast<uint8_t>(r.below(256)));
        }
    }
    v.resize(n);
    return v;
}

TEST(HashChainMatchFinder, PassEntriesInEncoderOrder) {
    struct {
        const char* what;
        bytes data;
        int32_t window;
        bool without_memory;
    } cases[] = {
        {"service log", log_lines(90000, 86), match_window, false},
        {"markup", markup(70000, 87), match_window, false},
        {"sparse copies", sparse_copies(70000, 88), match_window, false},
        {"period 5, sparse noise", periodic(50000, 5, 500, 89), match_window, false},
        {"records sharing 20 to 200 bytes", records(50000, {20, 64, 200}, 90), match_window, false},
        // Each width of heads a small buffer gets.
        {"words, 16 KiB", words(16384, 91), match_window, false},
        {"words, 32 KiB", words(32768, 92), match_window, false},
        {"words, 64 KiB", words(65536, 93), match_window, false},
        {"tiny", {'x', 'x', 'y', 'x', 'x', 'x', 'y', 'x', 'x'}, match_window, false},
        // A narrower window, one wider than the chains reach, and no chains at all.
        {"copies at the window's edge", edge_copies(90000, match_window, 97), match_window, false},
        {"service log, narrow window", log_lines(50000, 94), 1000, false},
        {"copies at a narrow window's edge", edge_copies(30000, 1000, 98), 1000, false},
        {"sparse copies, wide window", sparse_copies(60000, 95), match_window + 7000, false},
        {"markup, no chains", markup(30000, 96), match_window, true},
    };
    for (auto& c : cases)
        for (auto* t : tables) compare_pass_order(c.data, *t, c.window, c.without_memory, c.what);
}

// The pass takes its search's form from its weight once, as it starts: below 12 the scan's
// order, from 12 on the triples' walk (which below 12 can miss a nearer 2-byte candidate).
TEST(HashChainMatchFinder, PassEntriesAtEveryWeight) {
    const bytes inputs[] = {words(20000, 99), markup(20000, 100)};
    for (int32_t weight : {1, 4, 11, 12, 40})
        for (const bytes& v : inputs)
            for (auto* t : tables)
                compare_pass_order(v, *t, match_window, false,
                                   &v == &inputs[0] ? "words" : "markup", weight);
}

TEST(HashChainMatchFinder, LongKeyChainsDroppedAndTakenUpAgain) {
    // Photograph rows, where searches hardly want the 16-byte chain and the buffer stops keeping
    // it, then records sharing long openings, whose searches first take the chain below it and
    // then take it up again, random bytes, and the same records, whose matches reach back past
    // where it was taken up.
    const bytes v = joined({photo_rows(45000, 640, 76), records(50000, {20, 40, 64, 100}, 77),
                            small_alphabet(20000, 256, 78), records(40000, {20, 40, 64, 100}, 77)});
    // The fixture does what it is for: the longest chain serving falls, then rises again.
    match_index ix;
    ASSERT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
    const int32_t all = ix.top;
    int32_t fewest = all;
    bool again = false;
    for (int32_t i = 1; i < static_cast<int32_t>(v.size()); ++i) {
        int32_t d = 0;
        find_match(&ix, match_length_weight, i, i < match_window ? 0 : i - match_window,
                   static_cast<int32_t>(v.size()) - i, &d, mo7k_match_limits);
        fewest = std::min(fewest, ix.top);
        again = again || (fewest < all && ix.top == all);
    }
    match_index_release(&ix);
    EXPECT_LT(fewest, all);
    EXPECT_TRUE(again);
    for (auto* t : tables) compare_encoder_order(v, *t, "chains dropped and taken up");
}

TEST(HashChainMatchFinder, MiddleChainLeftOutAndTakenUpAgain) {
    // Records sharing long openings, whose searches hardly want the 6- or 8-byte chain while
    // the longer ones serve, so the buffer leaves one out; then words, whose searches want it,
    // so it is taken up again; then the same records, whose matches reach back past that.
    const bytes recs = records(200000, {20, 40, 64, 100}, 82);
    const bytes v = joined({recs, words(70000, 83), recs});
    // The fixture does what it is for: a middle chain stops serving while a longer one serves,
    // then serves again.
    match_index ix;
    ASSERT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
    bool gap = false, again = false;
    for (int32_t i = 1; i < static_cast<int32_t>(v.size()); ++i) {
        int32_t d = 0;
        find_match(&ix, match_length_weight, i, i < match_window ? 0 : i - match_window,
                   static_cast<int32_t>(v.size()) - i, &d, mo7k_match_limits);
        const bool hole = ix.top == 6 && (ix.serve[3] != 3 || ix.serve[4] != 4);
        again = again || (gap && !hole && ix.serve[3] == 3 && ix.serve[4] == 4);
        gap = gap || hole;
    }
    match_index_release(&ix);
    EXPECT_TRUE(gap);
    EXPECT_TRUE(again);
    for (auto* t : tables) compare_encoder_order(v, *t, "middle chain left out and taken up");
}

TEST(HashChainMatchFinder, IndexStartedPastItsWindow) {
    // A range of the parallel pass: the first search lies far past the buffer's start, so only
    // the window before it goes in, first into all but the 6- and 8-byte chains. Words want
    // those at once and give them the window; log lines hardly do and leave them out; records
    // sharing long openings make too few walks to tell before the first choice; log lines and
    // then words take the chains up again, which then get the last window at once. Each index
    // is restarted further on, as a worker takes over another range.
    struct {
        const char* what;
        bytes data;
        bool left_out[2]; // any of the 6- and 8-byte chains, 3000 positions past each start
    } cases[] = {
        {"words", joined({log_lines(60000, 70), words(120000, 71)}), {false, false}},
        {"log lines", joined({words(60000, 72), log_lines(120000, 73)}), {true, true}},
        {"records",
         joined({words(60000, 74), records(120000, {20, 40, 64, 100}, 75)}),
         {true, true}},
        {"log lines, then words",
         joined({words(60000, 76), log_lines(20000, 77), words(100000, 78)}),
         {true, false}},
    };
    constexpr int32_t from = 60000;
    for (auto& c : cases) {
        const bytes& v = c.data;
        const int32_t end = static_cast<int32_t>(v.size());
        for (auto* t : tables) {
            match_index ix;
            ASSERT_TRUE(match_index_start(&ix, v.data(), end));
            for (int k = 0; k < 2; ++k) {
                const int32_t start = from + 40000 * k;
                uint32_t seen = 0xFF;
                int bad = drive_encoder_order(
                    end,
                    [&](int32_t cur) {
                        if (seen == 0xFF && cur >= start + 3000) seen = ix.gaps & 0x18;
                        return fast_at(&ix, v, cur, *t);
                    },
                    [&](int32_t cur, result* found) {
                        return find_next_match(&ix, match_length_weight, cur, match_window,
                                               &found->length, &found->distance, *t);
                    },
                    [&](int32_t cur, int32_t than) { return longer_at(&ix, v, cur, *t, than); },
                    [&](int32_t cur) { return scan_at(v, cur, *t); },
                    std::string(c.what) + " from " + std::to_string(start), start);
                EXPECT_EQ(bad, 0);
                EXPECT_EQ(seen != 0, c.left_out[k]) << c.what << " from " << start;
                match_index_restart(&ix);
            }
            match_index_release(&ix);
        }
    }
}

// An index started past its window keeps the window's positions older than the pair chain's
// reach out of that chain: at the first searches after the start the best candidates are pairs
// (noise elsewhere) at every distance up to the 2-byte limit, from positions on either side of
// where the pair chain's part of the window begins; searched at every position, fresh and after a
// restart (whose rings hold the earlier range's links).
TEST(HashChainMatchFinder, WindowPairsWithinTheirReach) {
    rng r{91};
    bytes v(120000);
    for (auto& b : v) b = static_cast<uint8_t>(r.next());
    const int32_t starts[] = {40000, 80000};
    for (int32_t s : starts)
        for (int32_t k = 0; k < 512; ++k) {
            const int32_t at = s + 4 * k, from = at - (2048 - 4 * k) + (k & 3); // 1 to 2048 back
            v[at] = v[from];
            v[at + 1] = v[from + 1];
            v[at + 2] = static_cast<uint8_t>(v[from + 2] + 1); // a pair, no more
        }
    for (auto* t : tables) {
        match_index ix;
        ASSERT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
        for (int32_t s : starts) {
            int bad = 0;
            for (int32_t cur = s; cur < s + 2100 && bad < 5; ++cur) {
                result got = fast_at(&ix, v, cur, *t), want = scan_at(v, cur, *t);
                if (!(got == want)) {
                    ADD_FAILURE() << "from " << s << " at " << cur << ": " << got << ", scan "
                                  << want;
                    ++bad;
                }
            }
            match_index_restart(&ix);
        }
        match_index_release(&ix);
    }
}

// Indexes in adjacent blocks of one allocation, as the parallel pass's workers have them: each
// gets trees (which take the end of its block) on data of its own, as in
// LookAheadQuestionOnAKeyWithATree: a long question walk, then searches at every position, the
// two indexes in turn. Every result is the scan's, nothing is written past the blocks, and
// releasing the indexes leaves the block to its owner.
TEST(HashChainMatchFinder, IndexesSideBySideInOneBlock) {
    auto keyed = [](const char* key, const char* period, uint8_t base) {
        bytes v(30000);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<uint8_t>(base + (i * 7 + i / 61) % 127);
        for (size_t at = 1000; at < 13000; at += 60) std::memcpy(&v[at], key, 16);
        v[12956] = '!';
        for (size_t at = 14000; at < 26000; at += 40) std::memcpy(&v[at], period, 24);
        return v;
    };
    const bytes data[2] = {keyed("KLMNOPQRSTUVWXYZ", "ABCDEFGHABCDEFGHABCDEFGH", 0x80),
                           keyed("0123456789abcdef", "qrstuvwxqrstuvwxqrstuvwx", 0x81)};
    const size_t stride = (match_index_block_size() + 63) & ~size_t{63};
    const size_t guard = stride; // past the second block: must stay as it was filled
    auto* block = static_cast<uint8_t*>(std::aligned_alloc(64, 2 * stride + guard));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xA5, 2 * stride + guard);
    match_index ix[2];
    for (int k = 0; k < 2; ++k)
        ASSERT_TRUE(match_index_start_in(&ix[k], data[k].data(),
                                         static_cast<int32_t>(data[k].size()), block + k * stride));
    int bad = 0;
    for (int k = 0; k < 2; ++k) {
        const int32_t first = 12940;
        result want = longer_of(scan_at(data[k], first, mo7k_match_limits), 16);
        EXPECT_EQ(longer_at(&ix[k], data[k], first, mo7k_match_limits, 16), want) << k;
    }
    for (int32_t cur = 13000; cur < 30000 && bad < 5; ++cur)
        for (int k = 0; k < 2; ++k) {
            result got = fast_at(&ix[k], data[k], cur, mo7k_match_limits);
            result want = scan_at(data[k], cur, mo7k_match_limits);
            if (!(got == want)) {
                ADD_FAILURE() << "index " << k << " at " << cur << ": " << got << ", scan " << want;
                ++bad;
            }
        }
    for (int k = 0; k < 2; ++k) {
        EXPECT_NE(ix[k].tree, nullptr) << "index " << k << " built no tree";
        match_index_release(&ix[k]);
    }
    size_t touched = 0;
    for (size_t i = 0; i < guard; ++i) touched += block[2 * stride + i] != 0xA5;
    EXPECT_EQ(touched, 0u) << "bytes written past the blocks";
    std::free(block);
}

TEST(HashChainMatchFinder, EveryHeadWidthAtItsSizeBounds) {
    // Buffers of less than 12 KiB use heads 3 bits narrower than larger ones: sizes on either
    // side of that bound and of those the heads' widths once had (16, 32 and 64 KiB), with data
    // that crowds the narrower heads.
    for (int32_t size : {12287, 12288, 16384, 16385, 32768, 32769, 65536, 65537}) {
        const bytes inputs[] = {words(size, 60), near_repeats(size, 300, 61),
                                periodic(size, 5, 500, 62), long_runs(size, 63)};
        for (const bytes& v : inputs)
            for (auto* t : tables) compare_encoder_order(v, *t, "head width bound");
    }
}

TEST(HashChainMatchFinder, HeadsOlderThanSixteenBitsAndSkippedStretches) {
    // Keys last seen more than 65536 positions back, a run whose one match skips more than a
    // window of positions, then the same words again: heads must read as old, not as near.
    bytes v = words(40000, 19);
    v.insert(v.end(), 100000, 'r');
    bytes upper = small_alphabet(70000, 8, 20);
    for (auto& b : upper) b = static_cast<uint8_t>(b - 'a' + 'A');
    v.insert(v.end(), upper.begin(), upper.end());
    bytes again = words(30000, 21);
    v.insert(v.end(), again.begin(), again.end());
    for (auto* t : tables) compare_encoder_order(v, *t, "aged heads");
}

TEST(HashChainMatchFinder, LimitAndWindowEdges) {
    // Probes placed at chosen distances in filler.
    const int32_t p = 40000;
    struct {
        const char* probe;   // at p
        const char* earlier; // at p - back
        int32_t back;
        const char* nearer; // optional, at p - near_back
        int32_t near_back;
    } cases[] = {
        {"ABZ", "AB", 512, nullptr, 0},
        {"ABZ", "AB", 513, nullptr, 0},
        {"ABZ", "AB", 2048, nullptr, 0},
        {"ABZ", "AB", 2049, nullptr, 0},
        {"AZ", "A", 8, nullptr, 0},
        {"AZ", "A", 9, nullptr, 0},
        {"ABCZ", "ABC", 32768, nullptr, 0},
        {"ABCZ", "ABC", 32769, nullptr, 0},
        // A near best of 4 bytes against a far candidate of 5: the cost test turns on 4096.
        {"ABCDEZ", "ABCDE", 4096, "ABCD", 2},
        {"ABCDEZ", "ABCDE", 4097, "ABCD", 2},
        {"ABCDEFZ", "ABCDEF", 32768, "ABCD", 2}, // two bytes longer always wins
        {"ABCZ", "ABC", 4097, "AB", 300},        // a 3-byte match after a 2-byte best
        {"ABCZ", "ABC", 4097, "AB", 3},
        {"ABCDEFGHIJKLMNOPQRSZ", "ABCDEFGHIJKLMNOPQRS", 30000, "ABCDEFGHIJKLMNOPQR", 5},
    };
    for (auto& c : cases) {
        for (auto* t : tables) {
            bytes v = probe_filler(p + 64);
            auto place = [&](int32_t at, const char* s) {
                for (size_t k = 0; s[k]; ++k) v[at + k] = static_cast<uint8_t>(s[k]);
            };
            place(p - c.back, c.earlier);
            if (c.nearer) place(p - c.near_back, c.nearer);
            place(p, c.probe);
            match_index ix;
            ASSERT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
            // First at the probe, then at each later position.
            for (int32_t cur = p; cur < p + 8; ++cur)
                EXPECT_EQ(fast_at(&ix, v, cur, *t), scan_at(v, cur, *t))
                    << c.probe << " " << c.back << " at " << cur;
            match_index_release(&ix);
            // The same probes in random filler, where nearly every search finds nothing: a
            // stretch of searches that ends at the probe (or just past it).
            rng r{static_cast<uint64_t>(c.back)};
            for (int32_t k = 0; k < p - 64; ++k) v[k] = static_cast<uint8_t>(r.below(256));
            place(p - c.back, c.earlier);
            if (c.nearer) place(p - c.near_back, c.nearer);
            ASSERT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
            fast_at(&ix, v, p - 200, *t);
            result found;
            compare_next_match(&ix, v, p - 199, *t, &found, c.probe);
            match_index_release(&ix);
        }
    }
}

// The look-ahead question weighs only candidates longer than `than` beyond the nearest 8
// positions, so a near best of exactly `than` bytes (distance cost 0 to 2) is the one thing that
// can reject a far candidate one byte longer. Each case places such bests and far candidates
// around the cost test's edge; `want` is the scan's answer, checked too so that each fixture
// shows what it is meant to.
TEST(HashChainMatchFinder, LookAheadQuestionAgainstNearBests) {
    const int32_t p = 40000;
    struct {
        const char* probe; // at p
        int32_t than;
        const char* far; // at p - far_back
        int32_t far_back;
        const char* nearer; // optional, at p - near_back
        int32_t near_back;
        const char* other; // optional, at p - other_back
        int32_t other_back;
        bool at_end; // the data ends with the probe
        int32_t want;
    } cases[] = {
        // A near best of 4 (cost 2, 1) against a far 5: rejected from cost 14 (13) on.
        {"ABCDEZ", 4, "ABCDE", 16385, "ABCD", 5, nullptr, 0, false, 0},
        {"ABCDEZ", 4, "ABCDE", 16384, "ABCD", 5, nullptr, 0, false, 5},
        {"ABCDEZ", 4, "ABCDE", 8193, "ABCD", 4, nullptr, 0, false, 0},
        {"ABCDEZ", 4, "ABCDE", 8192, "ABCD", 4, nullptr, 0, false, 5},
        // A near best of cost 0 (the probe's own period at -2): rejected from cost 12 on.
        {"ABABABZ", 6, "ABABABZ", 4097, "AB", 2, nullptr, 0, false, 0},
        {"ABABABZ", 6, "ABABABZ", 4096, "AB", 2, nullptr, 0, false, 7},
        // A near best shorter than `than` rejects nothing.
        {"ABCDEZ", 4, "ABCDE", 30000, "ABC", 5, nullptr, 0, false, 5},
        // The far 5 rejected, a farther 6 taken.
        {"ABCDEFZ", 4, "ABCDE", 16385, "ABCD", 5, "ABCDEF", 20000, false, 6},
        // A best of `than` bytes beyond the near span (cost 6) rejects nothing; the same best near
        // (cost 1) rejects the far one.
        {"ABCDEZ", 4, "ABCDE", 30000, nullptr, 0, "ABCD", 100, false, 5},
        {"ABCDEZ", 4, "ABCDE", 30000, "ABCD", 4, "ABCD", 100, false, 0},
        // The window's and the 3-byte limit's edge; a near pair against a far triple.
        {"ABCZ", 2, "ABC", 32768, nullptr, 0, nullptr, 0, false, 3},
        {"ABCZ", 2, "ABC", 32769, nullptr, 0, nullptr, 0, false, 0},
        {"ABCZ", 2, "ABC", 32768, "AB", 3, nullptr, 0, false, 0},
        {"ABCZ", 2, "ABC", 32768, "AB", 3, "AB", 300, false, 0},
        // Ten bytes, the last length with a limit entry, against a near best of nine.
        {"ABCABCABCZ", 9, "ABCABCABCZ", 8193, "ABC", 3, nullptr, 0, false, 0},
        {"ABCABCABCZ", 9, "ABCABCABCZ", 8192, "ABC", 3, nullptr, 0, false, 10},
        // Reaching the length cap passes over the cost test.
        {"ABCDE", 4, "ABCDE", 16385, "ABCD", 5, nullptr, 0, true, 5},
        // Keys of 16 bytes and more, periodic and not.
        {"abcdabcdabcdabcdZ", 16, "abcdabcdabcdabcdZ", 8193, "abcd", 4, nullptr, 0, false, 0},
        {"abcdabcdabcdabcdZ", 16, "abcdabcdabcdabcdZ", 8192, "abcd", 4, nullptr, 0, false, 17},
        {"ABCDEFGHIJKLMNOPQZ", 16, "ABCDEFGHIJKLMNOPQ", 30000, nullptr, 0, "ABCDEFGHIJKLMNOP", 50,
         false, 17},
    };
    for (auto& c : cases) {
        for (auto* t : tables) {
            const int32_t probe_len = static_cast<int32_t>(std::strlen(c.probe));
            bytes v = probe_filler(p + (c.at_end ? probe_len : 64));
            auto place = [&](int32_t at, const char* s) {
                for (size_t k = 0; s[k]; ++k) v[at + k] = static_cast<uint8_t>(s[k]);
            };
            place(p - c.far_back, c.far);
            if (c.other) place(p - c.other_back, c.other);
            if (c.nearer) place(p - c.near_back, c.nearer);
            place(p, c.probe);
            result want = scan_at(v, p, *t);
            EXPECT_EQ(longer_of(want, c.than).length, c.want) << c.probe << " " << c.far_back;
            match_index ix;
            ASSERT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
            EXPECT_EQ(longer_at(&ix, v, p, *t, c.than), longer_of(want, c.than))
                << c.probe << " longer than " << c.than << ", far at -" << c.far_back;
            // Asked again for one byte less: the near best itself is then the answer or beaten.
            EXPECT_EQ(longer_at(&ix, v, p, *t, c.than - 1), longer_of(want, c.than - 1))
                << c.probe << " longer than " << c.than - 1;
            match_index_release(&ix);
        }
    }
}

// The same near best against a far candidate one byte longer, where the 16-byte key already has
// its tree: a first key gets one from a long question walk (which lets the searches build
// trees), a periodic key then from a search's long walk, and the question at the probe, whose
// key is that periodic one, meets the near best of 19 bytes at -8 and the far 20 at -20000.
TEST(HashChainMatchFinder, LookAheadQuestionOnAKeyWithATree) {
    bytes v(40064);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(0x80 + (i * 7 + i / 61) % 127);
    auto place = [&](int32_t at, const char* s) {
        for (size_t k = 0; s[k]; ++k) v[at + k] = static_cast<uint8_t>(s[k]);
    };
    for (int32_t at = 1000; at < 13000; at += 60) place(at, "KLMNOPQRSTUVWXYZ");
    place(12956, "!"); // the first question's bytes part from every copy's after 16
    for (int32_t at = 14000; at < 26000; at += 40) place(at, "ABCDEFGHABCDEFGHABCDEFGH");
    const int32_t p = 40000;
    place(p - 20000, "ABCDEFGHABCDEFGHABCZ");
    place(p - 8, "ABCDEFGH");
    place(p, "ABCDEFGHABCDEFGHABCZ");
    for (auto* t : tables) {
        match_index ix;
        ASSERT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
        const int32_t first = 12940, second = 25960;
        EXPECT_EQ(longer_at(&ix, v, first, *t, 16), longer_of(scan_at(v, first, *t), 16));
        EXPECT_EQ(fast_at(&ix, v, second, *t), scan_at(v, second, *t));
        result want = scan_at(v, p, *t);
        EXPECT_EQ(want, (result{19, -8}));
        EXPECT_EQ(longer_at(&ix, v, p, *t, 19), longer_of(want, 19));
        match_index_release(&ix);
    }
}

TEST(HashChainMatchFinder, LastBytesAndOtherCallsFallBackExactly) {
    bytes v = words(5000, 17);
    v.push_back('q'); // the last byte matches only far back
    v[v.size() - 22] = 'q';
    for (auto* t : tables) {
        match_index ix;
        ASSERT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
        int32_t end = static_cast<int32_t>(v.size());
        for (int32_t cur : {4000, 4100, end - 3, end - 2, end - 1})
            EXPECT_EQ(fast_at(&ix, v, cur, *t), scan_at(v, cur, *t)) << cur;
        // Out of order, or with a cap short of the end: answered by the scan.
        EXPECT_EQ(fast_at(&ix, v, 100, *t), scan_at(v, 100, *t));
        int32_t d1 = 1, d2 = 1;
        EXPECT_EQ(find_match(&ix, 12, 4500, 0, 7, &d1, *t),
                  find_match_scan(v.data(), 12, 4500, 0, 7, &d2, *t));
        EXPECT_EQ(d1, d2);
        match_index_release(&ix);
    }
}

TEST(HashChainMatchFinder, GapsJudgedByTheirStandInSteps) {
    // Log lines, whose searches want the 16-byte chain and the shortest ones: the 6- and 8-byte
    // chains are left out, then the 11-byte one beside them. Then periodic data with a few bytes
    // changed, where the walks wanting the 6-byte chain are few but long on the 4-byte chain
    // standing in for it: it is taken up again for those steps. Then log lines again.
    const bytes v =
        joined({log_lines(300000, 91), periodic(300000, 5, 40, 92), log_lines(100000, 93)});
    match_index ix;
    ASSERT_TRUE(match_index_start(&ix, v.data(), static_cast<int32_t>(v.size())));
    bool eleven_out = false, eleven_back = false, taken_for_steps = false;
    int32_t first_wait[8];
    std::copy(std::begin(ix.wait), std::end(ix.wait), first_wait);
    for (int32_t i = 1; i < static_cast<int32_t>(v.size());) {
        int32_t d = 0;
        const int32_t cap = static_cast<int32_t>(v.size()) - i;
        int32_t n = find_match(&ix, match_length_weight, i, i < match_window ? 0 : i - match_window,
                               cap, &d, mo7k_match_limits);
        if (n >= 2 && find_match_longer(&ix, match_length_weight, i + 1,
                                        i + 1 < match_window ? 0 : i + 1 - match_window, cap - 1,
                                        &d, mo7k_match_limits, n) > n)
            n = 1;
        const bool out = ix.top == 6 && ix.serve[5] != 5;
        eleven_back = eleven_back || (eleven_out && !out);
        eleven_out = eleven_out || out;
        // A chain taken up for its steps waits longer before it is left out again.
        for (int c = 3; c <= 5; ++c)
            taken_for_steps = taken_for_steps || ix.wait[c] > first_wait[c];
        i += n == 0 ? 1 : n;
    }
    match_index_release(&ix);
    EXPECT_TRUE(eleven_out);
    EXPECT_TRUE(eleven_back);
    EXPECT_TRUE(taken_for_steps);
    for (auto* t : tables) compare_encoder_order(v, *t, "gaps judged by their steps");
}

// The trees' key comparison from every known-equal start to every first differing byte (none:
// all tree_key bytes), in buffers exactly tree_key long so that no read strays past the key.
TEST(HashChainMatchFinder, TreeKeyLengthFromEveryStart) {
    constexpr int32_t key = binary_tree::tree_key;
    for (int32_t from = 0; from < key; ++from) {
        for (int32_t differ = from; differ <= key; ++differ) {
            bytes a(key), b(key);
            for (int32_t j = 0; j < key; ++j) a[j] = b[j] = static_cast<uint8_t>(j * 7 + 1);
            if (differ < key) b[differ] ^= 0x80;
            if (differ + 1 < key) b[differ + 1] ^= 0x01; // a later difference changes nothing
            EXPECT_EQ(binary_tree::key_length(a.data(), b.data(), from), differ)
                << "from " << from << ", differing at " << differ;
        }
    }
}
