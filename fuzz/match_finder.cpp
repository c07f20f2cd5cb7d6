// Fuzz target: the hash chain match finder against the plain scan, call by call.
//
// Input: a control byte (bit 0: mo7k's limit table instead of j4r9's; bit 1: search every
// position instead of stepping as an encoder does; bits 2-3: the length weight; bit 4: every
// search through the token passes' entries, match_pass, instead of the general ones), a window
// byte (0: the full 32 KiB window, else that many bytes), then the data. The data is an
// exactly sized copy, so a read past its end is caught. Positions are searched in increasing
// order, as the encoders do: after a match of 2 or more bytes the next search is one past its
// end, else at the next byte, and every search is also made one byte further on (the
// encoders' look-ahead, asked first as the look-ahead question when the match is 2 or more).
// After a search that finds nothing, stepping as an encoder does, the stretch that follows is
// asked of find_next_match, which must stop where the scan first finds a match.
// Both finders must give the same length and, for a match, distance; the question's answer
// must be the scan's match when longer, else 0 with the distance untouched.
#include <cstdint>
#include <vector>

#include "fuzz_check.h"
#include "match/match_finder.h"

using namespace vandrel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2) return 0;
    uint8_t control = bytes[0];
    int32_t window = bytes[1] == 0 ? match_window : bytes[1];
    const match_limit_table& limits = control & 1 ? mo7k_match_limits : j4r9_match_limits;
    bool every_position = control & 2;
    const int32_t weights[] = {match_length_weight, 0, 1, 40};
    int32_t weight = weights[(control >> 2) & 3];
    std::vector<uint8_t> data(bytes + 2, bytes + size);
    int32_t n = static_cast<int32_t>(data.size());

    match_index index;
    match_index_start(&index, data.data(), n);
    const bool through_pass = control & 16;
    match_pass pass;
    match_pass_start(&pass, &index, weight, window, limits);
    auto compare = [&](int32_t cur) {
        int32_t window_start = cur - window < 0 ? 0 : cur - window;
        int32_t fast_distance = 1, scan_distance = 1;
        int32_t fast = through_pass ? pass_find_match(&pass, cur, &fast_distance)
                                    : find_match(&index, weight, cur, window_start, n - cur,
                                                 &fast_distance, limits);
        int32_t scan = find_match_scan(data.data(), weight, cur, window_start, n - cur,
                                       &scan_distance, limits);
        FUZZ_CHECK(fast == scan);
        if (scan > 0) FUZZ_CHECK(fast_distance == scan_distance);
        return scan;
    };
    for (int32_t cur = 1; cur < n;) {
        int32_t m = compare(cur);
        if (!every_position && m == 0 && cur + 1 < n) {
            int32_t want_at = cur + 1, want = 0, want_distance = 1;
            for (; want_at < n; ++want_at) {
                int32_t window_start = want_at - window < 0 ? 0 : want_at - window;
                want = find_match_scan(data.data(), weight, want_at, window_start, n - want_at,
                                       &want_distance, limits);
                if (want > 0) break;
            }
            int32_t length = -1, distance = 1;
            int32_t at = through_pass ? pass_next_match(&pass, cur + 1, &length, &distance)
                                      : find_next_match(&index, weight, cur + 1, window, &length,
                                                        &distance, limits);
            FUZZ_CHECK(at == want_at && length == want && distance == want_distance);
            cur = at; // searched again there, as a repeated search must give the same
            continue;
        }
        if (cur + 1 < n && m >= 2) {
            int32_t next = cur + 1;
            int32_t window_start = next - window < 0 ? 0 : next - window;
            int32_t longer_distance = 1;
            int32_t longer = through_pass
                                 ? pass_match_longer(&pass, next, &longer_distance, m)
                                 : find_match_longer(&index, weight, next, window_start, n - next,
                                                     &longer_distance, limits, m);
            int32_t scan_distance = 1;
            int32_t scan = find_match_scan(data.data(), weight, next, window_start, n - next,
                                           &scan_distance, limits);
            FUZZ_CHECK(longer == (scan > m ? scan : 0));
            FUZZ_CHECK(longer_distance == (scan > m ? scan_distance : 1));
        }
        if (cur + 1 < n) compare(cur + 1);
        cur += every_position || m < 2 ? 1 : m;
    }
    match_index_release(&index);
    return 0;
}
