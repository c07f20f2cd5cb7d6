// Token lists in other groupings of their literals: where a list splits a stretch of literals
// between records does not change the tokens it stands for, so the tests compare lists one
// literal a record, and feed readers the same tokens grouped otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "mo7k/mo7k_tokens.h"

// The list with its stretches of literals regrouped: every literal a record of its own
// (joined false), or each stretch of consecutive literals joined into as few records as
// put_literals makes (joined true). The records after the end record are dropped.
inline std::vector<uint8_t> regroup_literals(const std::vector<uint8_t>& list, bool joined) {
    std::vector<uint8_t> out;
    size_t r = 0;
    while (r < list.size()) {
        uint8_t k = list[r];
        if (vandrel::is_literal_record(k)) {
            int32_t n = 0;
            while (r < list.size() && vandrel::is_literal_record(list[r]))
                n += vandrel::literal_count(list[r++]);
            if (!joined) {
                out.insert(out.end(), static_cast<size_t>(n), uint8_t{vandrel::token_literal});
                continue;
            }
            uint8_t room[1 + (4 << 20) / vandrel::literal_stretch_max];
            uint8_t* open = nullptr;
            for (; n > 0; n -= 1 << 20) { // in slices, so that room suffices
                uint8_t* end = vandrel::put_literals(room, &open, n < (1 << 20) ? n : 1 << 20);
                out.insert(out.end(), room, end);
                open = nullptr; // a new slice starts its own record
            }
            continue;
        }
        vandrel::token_record t;
        const uint8_t* next = vandrel::read_token(list.data() + r, &t);
        if (t.kind == vandrel::token_end) {
            out.push_back(vandrel::token_end);
            break;
        }
        size_t size = static_cast<size_t>(next - (list.data() + r));
        out.insert(out.end(), list.begin() + static_cast<std::ptrdiff_t>(r),
                   list.begin() + static_cast<std::ptrdiff_t>(r + size));
        r += size;
    }
    return out;
}
