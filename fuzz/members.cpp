// Fuzz target: strict decoding of members on arbitrary input. The first byte sets the piece
// size for the incremental decoder, and whether it is fed and read through copies (feed and
// take) or in its own buffers (room and commit, peek and skip); the rest is the data.
// vandrel_decompress, vandrel_scan and the incremental decoder fed in pieces must agree on
// status and bytes, and never read or write outside their buffers.
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "vandrel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = 1 + data[0] * 17u;
    bool in_place = data[0] & 1;
    const uint8_t* in = data + 1;
    size_t n = size - 1;
    constexpr size_t cap = size_t{8} << 20;
    static std::vector<uint8_t> whole(cap), pieces(cap);

    size_t written = 0;
    int st = vandrel_decompress(in, n, whole.data(), cap, &written);
    FUZZ_CHECK(written <= cap);
    if (st == VANDREL_DST_TOO_SMALL) return 0;

    vandrel_info info;
    FUZZ_CHECK(vandrel_scan(in, n, &info) == st);
    FUZZ_CHECK(info.decoded_size == written);
    FUZZ_CHECK(info.member_bytes + info.trailing_bytes <= n);

    vandrel_decoder* d = nullptr;
    FUZZ_CHECK(vandrel_decoder_new(&d) == VANDREL_OK);
    size_t w = 0, at = 0, got = 0, used = 0;
    int ist = VANDREL_OK;
    uint8_t buf[4096];
    auto drain = [&] {
        if (in_place) {
            for (;;) {
                const void* p = nullptr;
                ist = vandrel_decoder_peek(d, &p, &got);
                if (got == 0) break;
                if (got > sizeof buf) got = sizeof buf;
                FUZZ_CHECK(w + got <= written);
                std::memcpy(pieces.data() + w, p, got);
                w += got;
                FUZZ_CHECK(vandrel_decoder_skip(d, got) == VANDREL_OK);
            }
            return;
        }
        do {
            ist = vandrel_decoder_take(d, buf, sizeof buf, &got);
            FUZZ_CHECK(w + got <= written);
            std::memcpy(pieces.data() + w, buf, got);
            w += got;
        } while (got > 0 && ist == VANDREL_OK);
    };
    while (ist == VANDREL_OK && at < n) {
        size_t k = n - at < piece ? n - at : piece;
        if (in_place) {
            void* p = nullptr;
            ist = vandrel_decoder_room(d, k, &p, &used);
            if (ist == VANDREL_OK && used > 0) {
                std::memcpy(p, in + at, used);
                ist = vandrel_decoder_commit(d, used);
            }
        } else {
            ist = vandrel_decoder_feed(d, in + at, k, &used);
        }
        at += used;
        if (ist == VANDREL_OK) drain();
    }
    if (ist == VANDREL_OK) ist = vandrel_decoder_finish(d);
    if (ist == VANDREL_OK) drain();
    vandrel_info dinfo;
    vandrel_decoder_info(d, &dinfo);
    vandrel_decoder_free(d);
    FUZZ_CHECK(ist == st);
    FUZZ_CHECK(w == written);
    FUZZ_CHECK(std::memcmp(pieces.data(), whole.data(), w) == 0);
    FUZZ_CHECK(dinfo.members == info.members);
    return 0;
}
