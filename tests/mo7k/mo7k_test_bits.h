// Helpers for the mo7k tests: bits written as a '0'/'1' string, streams packed from such
// strings, whole-stream encode and decode through bit_state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bits/bit_stream.h"
#include "mo7k/mo7k.h"
#include "mo7k/mo7k_tokens.h"

// The tests' own bit state: each test program runs its conversions one at a time.
inline vandrel::bit_state tbs;

namespace mo7k_test {

using bytes = std::vector<uint8_t>;

inline bytes of(const std::string& s) { return bytes(s.begin(), s.end()); }

// Every bit written by write(), pending bits of a started byte included. Blanks in the
// expected strings of the tests only group bits, so they are dropped before comparing.
template <class F> std::string bits_of(F write) {
    static bytes out(0x400000 + 64); // room for any stream the encoder may write
    vandrel::bits_start_write(&tbs, out.data());
    write();
    std::string s;
    for (int32_t i = 0; i < tbs.pos; ++i)
        for (int b = 7; b >= 0; --b) s += (out[i] >> b) & 1 ? '1' : '0';
    int pending = 8 - tbs.bits_left;
    for (int b = pending - 1; b >= 0; --b) s += (tbs.cur >> b) & 1 ? '1' : '0';
    return s;
}

inline std::string squeeze(const std::string& s) {
    std::string r;
    for (char c : s)
        if (c == '0' || c == '1') r += c;
    return r;
}

// Packs a bit string into bytes (the last one filled with zeros).
inline bytes pack(const std::string& bit_string) {
    std::string s = squeeze(bit_string);
    bytes out((s.size() + 7) / 8, 0);
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

// Bits the reader has consumed since bits_start_read(_, len).
inline int64_t bits_consumed(int32_t len) {
    int32_t fetched = len - tbs.pos;
    return int64_t{fetched} * 8 - tbs.bits_left % 8;
}

struct decoded {
    bytes data;
    int status;
};

inline decoded decode(const bytes& stream, int32_t capacity = 0x400000) {
    static bytes work;
    work = stream;
    vandrel::bits_start_read(&tbs, work.data(), static_cast<int32_t>(work.size()));
    bytes out(static_cast<size_t>(capacity) + 1, 0);
    int status = -1;
    int32_t n = vandrel::mo7k_decode(&tbs, out.data(), capacity, &status);
    out.resize(static_cast<size_t>(n));
    return {out, status};
}

inline bytes encode(const bytes& data, int* status = nullptr, int32_t capacity = 0x400000) {
    bytes out(static_cast<size_t>(capacity) + 64, 0);
    vandrel::bits_start_write(&tbs, out.data());
    int st = -1;
    vandrel::mo7k_encode(&tbs, 12, data.data(), static_cast<int32_t>(data.size()), 0, 0x3ffff8,
                         0x8000, capacity, &st);
    if (status) *status = st;
    out.resize(static_cast<size_t>(tbs.pos));
    return out;
}

// The token list of data, cut to its length.
inline bytes token_list(const bytes& data) {
    bytes tokens(3 * data.size() + 4);
    tokens.resize(size_t(vandrel::build_token_list(12, data.data(), int32_t(data.size()), 0, 0x8000,
                                                   tokens.data())));
    return tokens;
}

} // namespace mo7k_test
