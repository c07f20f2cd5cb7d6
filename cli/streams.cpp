// Stream conversions of the vandrel tool over the library's incremental calls.
//
// Compression feeds the encoder a block at a time and writes whatever it hands out; the
// encoder cuts the members (each the compressed-file form of its slice, halved until it
// fits), compresses several at once on -T threads and hands them out in order. Decompression
// looks at the first bytes itself (a header, a cut header, plain data for -dcf, a bare stream
// for -m) and then feeds the decoder, which holds at most one member at a time.
#include "streams.h"

#include <cstring>
#include <memory>
#include <vector>

#include "entry/convert.h"
#include "vandrel.h"

namespace vandrel_cli {

namespace {

constexpr size_t block = 1 << 20;      // bytes read and written per call
constexpr size_t head_block = 1 << 16; // reads of a decompression outside the decoder

// The signature matches as far as the bytes go.
bool signature_prefix(const uint8_t* p, size_t len) {
    if (len < 2) return false;
    size_t n = len - 1 < 15 ? len - 1 : 15;
    return std::memcmp(p + 1, vandrel::container_signature, n) == 0;
}

std::string damage_text(int status) {
    switch (status) {
    case VANDREL_TRUNCATED:
        return "damaged data (cut short: a member decodes to fewer bytes than its header says)";
    case VANDREL_LENGTH_MISMATCH:
        return "damaged data (a member decodes to more bytes than its header says)";
    case VANDREL_BAD_FILL:
        return "damaged data (a member ends with fill bits no encoder writes)";
    case VANDREL_BAD_HEADER:
        return "damaged data (a member header states more than 4 MiB)";
    case VANDREL_NOT_COMPRESSED:
        return "not a compressed file";
    default:
        return "damaged data";
    }
}

// Library statuses of vandrel.h as the tool's status codes.
int tool_status(int status) {
    switch (status) {
    case VANDREL_OK:
    case VANDREL_TRAILING_GARBAGE:
        return vandrel::status_ok;
    case VANDREL_NO_MEMORY:
        return vandrel::status_no_memory;
    case VANDREL_BAD_ARGS:
        return vandrel::status_bad_args;
    case VANDREL_TOO_LARGE:
        return vandrel::status_too_large;
    default:
        return vandrel::status_malformed;
    }
}

struct encoder_owner {
    vandrel_encoder* e = nullptr;
    ~encoder_owner() { vandrel_encoder_free(e); }
};
struct decoder_owner {
    vandrel_decoder* d = nullptr;
    ~decoder_owner() { vandrel_decoder_free(d); }
};

} // namespace

int compress_stream(const byte_source& source, const byte_sink& sink,
                    const compress_settings& settings, const progress_report& progress,
                    stream_result* r) {
    *r = stream_result();
    encoder_owner enc;
    int status = vandrel_encoder_new(&enc.e, settings.selector, settings.level, settings.threads);
    if (status != VANDREL_OK) return r->status = tool_status(status);
    // Not cleared first: a small input touches only the pages it fills (every byte handed on
    // was written before), instead of 2 MiB of faults and zeros at every start.
    std::unique_ptr<uint8_t[]> in_block(new uint8_t[block]), out_block(new uint8_t[block]);
    uint8_t* const in = in_block.get();
    uint8_t* const out = out_block.get();
    // Hands out what the encoder has ready.
    auto drain = [&]() -> int {
        for (;;) {
            size_t got = 0;
            int s = vandrel_encoder_take(enc.e, out, block, &got);
            if (s != VANDREL_OK) return r->status = tool_status(s);
            if (got == 0) return vandrel::status_ok;
            int err = sink(out, got);
            if (err != 0) {
                r->write_error = err;
                return r->status = vandrel::status_output_failed;
            }
            r->out_bytes += got;
        }
    };
    for (;;) {
        size_t len = 0;
        int err = source(in, block, &len);
        if (err != 0) {
            r->read_error = err;
            return r->status = vandrel::status_input_failed;
        }
        size_t at = 0;
        while (at < len) {
            size_t used = 0;
            status = vandrel_encoder_feed(enc.e, in + at, len - at, &used);
            if (status != VANDREL_OK) return r->status = tool_status(status);
            at += used;
            if (at < len && drain() != vandrel::status_ok) return r->status;
        }
        r->in_bytes += len;
        if (progress) progress(r->in_bytes);
        if (len < block) break;
    }
    status = vandrel_encoder_finish(enc.e);
    if (status != VANDREL_OK) return r->status = tool_status(status);
    drain();
    return r->status;
}

int decompress_stream(const byte_source& source, const byte_sink& sink,
                      const decompress_settings& settings, const progress_report& progress,
                      stream_result* r) {
    *r = stream_result();
    // The first bytes tell what the input is. Members are then read into the decoder's own
    // buffer and written from it; plain data and bare streams go through this small block,
    // which is not cleared first (every byte is written before it is read).
    std::unique_ptr<uint8_t[]> in_block(new uint8_t[head_block]);
    uint8_t* const in = in_block.get();
    const size_t cap = head_block;
    size_t len = 0;
    int err = source(in, cap, &len);
    if (err != 0) {
        r->read_error = err;
        return r->status = vandrel::status_input_failed;
    }
    r->in_bytes = len;
    auto give = [&](const uint8_t* data, size_t n) -> int {
        int e = n == 0 ? 0 : sink(data, n);
        if (e != 0) {
            r->write_error = e;
            return r->status = vandrel::status_output_failed;
        }
        r->out_bytes += n;
        return vandrel::status_ok;
    };

    int codec = 0;
    uint32_t size = 0;
    int head = vandrel_read_header(in, len, &codec, &size);
    bool looks_like_header = signature_prefix(in, len);
    if (head == VANDREL_NOT_COMPRESSED && !looks_like_header && settings.pass_through) {
        // Plain data, copied as it comes (zcat -f).
        r->passed_through = true;
        for (;;) {
            if (give(in, len) != vandrel::status_ok) return r->status;
            if (progress) progress(r->in_bytes);
            if (len < cap) return r->status = vandrel::status_ok;
            if ((err = source(in, cap, &len)) != 0) {
                r->read_error = err;
                return r->status = vandrel::status_input_failed;
            }
            r->in_bytes += len;
        }
    }
    if (head == VANDREL_NOT_COMPRESSED && !looks_like_header && settings.bare_selector > 0) {
        // A bare stream: a whole one of at most 4 MiB, decoded until its bytes end.
        std::vector<uint8_t> whole(in, in + len);
        while (len == cap) {
            if ((err = source(in, cap, &len)) != 0) {
                r->read_error = err;
                return r->status = vandrel::status_input_failed;
            }
            r->in_bytes += len;
            if (r->in_bytes > static_cast<uint64_t>(vandrel::buffer_size)) {
                r->damage = "too large for a bare stream (at most 4 MiB)";
                return r->status = vandrel::status_too_large;
            }
            whole.insert(whole.end(), in, in + len);
        }
        std::vector<uint8_t> decoded(vandrel::buffer_size);
        size_t n = 0;
        int s = vandrel_decompress_stream(settings.bare_selector, whole.data(), whole.size(),
                                          decoded.data(), decoded.size(), &n);
        if (s == VANDREL_DST_TOO_SMALL || s == VANDREL_TOO_LARGE) {
            r->damage = "damaged data (decodes to more than 4 MiB)";
            return r->status = vandrel::status_malformed;
        }
        if (s != VANDREL_OK) {
            r->damage = damage_text(s);
            return r->status = tool_status(s);
        }
        r->members = 0;
        if (give(decoded.data(), n) != vandrel::status_ok) return r->status;
        if (progress) progress(r->in_bytes);
        return r->status = vandrel::status_ok;
    }
    if (head == VANDREL_NOT_COMPRESSED && looks_like_header && len >= 16) {
        r->damage = "damaged data (unknown codec type in the header)";
        return r->status = vandrel::status_malformed;
    }
    if (head == VANDREL_TRUNCATED || (head == VANDREL_NOT_COMPRESSED && looks_like_header)) {
        r->damage = "damaged data (cut header)";
        return r->status = vandrel::status_malformed;
    }
    if (head != VANDREL_OK) {
        r->damage = damage_text(head);
        return r->status = tool_status(head);
    }

    decoder_owner dec;
    int status = vandrel_decoder_new(&dec.d);
    if (status != VANDREL_OK) return r->status = tool_status(status);
    // Hands out what the decoder has decoded, from its own buffer; the last status it gave.
    auto drain = [&]() -> int {
        for (;;) {
            const void* p = nullptr;
            size_t got = 0;
            int s = vandrel_decoder_peek(dec.d, &p, &got);
            if (s != VANDREL_OK || got == 0) return s;
            if (give(static_cast<const uint8_t*>(p), got) != vandrel::status_ok) return VANDREL_OK;
            vandrel_decoder_skip(dec.d, got);
        }
    };
    // The input, a block at a time, read straight into the room the decoder gives (the
    // first bytes, read already, go first); the members are decoded when it is full.
    bool at_end = len < cap;
    size_t carried = len;
    for (;;) {
        void* room_at = nullptr;
        size_t room = 0;
        size_t want = block;
        if (carried > 0 && at_end)
            want = carried;
        else if (carried > 0 && settings.size_hint > carried && settings.size_hint < block)
            want = static_cast<size_t>(settings.size_hint);
        status = vandrel_decoder_room(dec.d, want, &room_at, &room);
        if (status != VANDREL_OK) break;
        if (room == 0) {
            status = drain();
            if (status != VANDREL_OK || r->status != vandrel::status_ok) break;
            continue;
        }
        uint8_t* dst = static_cast<uint8_t*>(room_at);
        size_t got = carried < room ? carried : room; // all of it: the first room holds it
        if (got > 0) std::memcpy(dst, in, got);
        carried = 0;
        if (!at_end) {
            size_t more = 0;
            if ((err = source(dst + got, room - got, &more)) != 0) {
                r->read_error = err;
                return r->status = vandrel::status_input_failed;
            }
            r->in_bytes += more;
            at_end = more < room - got;
            got += more;
        }
        status = vandrel_decoder_commit(dec.d, got);
        if (status != VANDREL_OK) break;
        if (progress) progress(r->in_bytes);
        if (at_end) break;
    }
    if (r->status != vandrel::status_ok) return r->status; // the sink failed
    if (status == VANDREL_OK) status = vandrel_decoder_finish(dec.d);
    if (status == VANDREL_OK) status = drain();
    if (r->status != vandrel::status_ok) return r->status;
    vandrel_info info;
    vandrel_decoder_info(dec.d, &info);
    r->members = info.members;
    r->has_j4r9 = (info.codecs & (1 << VANDREL_J4R9)) != 0;
    r->has_mo7k = (info.codecs & (1 << VANDREL_MO7K)) != 0;
    if (r->has_mo7k) {
        r->mo7k_params_known = true;
        r->dist_mask = info.mo7k_dist_mask;
        r->len_bias = info.mo7k_len_bias;
        r->len_variant = info.mo7k_len_variant;
        r->lit_run_param = info.mo7k_lit_run_param;
        r->match_run_param = info.mo7k_match_run_param;
    }
    if (status == VANDREL_TRAILING_GARBAGE) {
        r->trailing_garbage = true;
        status = VANDREL_OK;
    }
    if (status != VANDREL_OK) r->damage = damage_text(status);
    return r->status = tool_status(status);
}

} // namespace vandrel_cli
