// The public C interface of vandrel.h over the member functions of members.h: whole buffers,
// bare streams, the walk over a buffer's members, and the incremental encoder and decoder.
// Nothing here keeps state between calls but the encoder and decoder objects.
#include "vandrel.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bits/bit_stream.h"
#include "entry/buffers.h"
#include "entry/members.h"
#include "j4r9/j4r9.h"
#include "mo7k/mo7k.h"

using namespace vandrel;

#ifndef VANDREL_VERSION_STRING
#define VANDREL_VERSION_STRING "1.0.0"
#endif

extern "C" {

const char* vandrel_status_text(int status) {
    switch (status) {
    case VANDREL_OK:
        return "success";
    case VANDREL_TOO_LARGE:
        return "too large: a size beyond what the call can handle";
    case VANDREL_MALFORMED:
        return "damaged data: a member's stream breaks the format";
    case VANDREL_NO_MEMORY:
        return "out of memory";
    case VANDREL_BAD_ARGS:
        return "invalid argument";
    case VANDREL_DST_TOO_SMALL:
        return "output buffer too small";
    case VANDREL_TRUNCATED:
        return "unexpected end of data: the data ends inside a member";
    case VANDREL_NOT_COMPRESSED:
        return "not compressed data: no member header at the start";
    case VANDREL_LENGTH_MISMATCH:
        return "damaged data: a member decodes to more than its header's size";
    case VANDREL_BAD_FILL:
        return "damaged data: a member's stream ends with wrong fill bits";
    case VANDREL_BAD_HEADER:
        return "damaged data: a member header states a size above 4 MiB";
    case VANDREL_TRAILING_GARBAGE:
        return "trailing garbage after the last member";
    case VANDREL_SEQUENCE:
        return "call out of order on an incremental stream";
    default:
        return "unknown status";
    }
}

const char* vandrel_version(void) { return VANDREL_VERSION_STRING; }

// Worst case per member: j4r9's 9 bits a literal (no match costs more than the literals it
// replaces), so a member of c bytes is at most 20 + ceil(9c / 8) bytes; a mo7k member's
// worst is below that. Members that had to be halved cover at least half of 4,194,280 bytes,
// which fits at 9/8, so there are at most ceil(n / 2,097,140) + 1 of them.
size_t vandrel_compress_bound(size_t n) {
    size_t members = n / (member_input_max / 2) + 2;
    size_t eighth = n / 8 + 1;
    size_t extra = members * (header_size + 2) + eighth;
    if (n > SIZE_MAX - extra) return 0;
    return n + extra;
}

static int codec_selector(int codec) {
    return codec == VANDREL_J4R9 ? sel_j4r9 : codec == VANDREL_MO7K ? sel_mo7k : 0;
}

int vandrel_compress(const void* src, size_t n, void* dst, size_t cap, size_t* written, int codec,
                     int level, int threads) {
    if (written) *written = 0;
    int32_t selector = codec_selector(codec);
    if (!written || (!src && n > 0) || (!dst && cap > 0) || selector == 0 || level < 0 ||
        level > 9 || threads < 0)
        return VANDREL_BAD_ARGS;
    member_batch b;
    if (!member_batch_start(&b, member_threads(threads, n), threads)) return VANDREL_NO_MEMORY;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t at = 0, w = 0;
    int status = VANDREL_OK;
    bool first = true;
    while (status == VANDREL_OK && (at < n || first)) {
        int done = 0;
        status = compress_member_batch(&b, in + at, n - at, true, selector, level == 0 ? 6 : level,
                                       &done);
        for (int k = 0; k < done && status == VANDREL_OK; ++k) {
            size_t len = static_cast<size_t>(b.results[k].out_len);
            if (cap - w < len) {
                status = VANDREL_DST_TOO_SMALL;
                break;
            }
            std::memcpy(out + w, b.scratch[k].in, len);
            w += len;
            at += static_cast<size_t>(b.results[k].covered);
        }
        first = false;
    }
    member_batch_release(&b);
    if (status == VANDREL_OK) *written = w;
    return status;
}

// Walks the members of src[0, n), decoding each into out + w (room for cap bytes) or, when
// out is null, into scratch. Fills info as it goes.
static int walk_members(const uint8_t* in, size_t n, uint8_t* out, size_t cap, uint8_t* scratch,
                        vandrel_info* info, size_t* written) {
    std::memset(info, 0, sizeof *info);
    size_t at = 0, w = 0;
    *written = 0;
    for (;;) {
        int32_t selector;
        uint32_t size;
        int status = read_member_header(in + at, n - at, &selector, &size);
        if (status == VANDREL_TRUNCATED && at == n && info->members > 0) break; // all read
        if (status == VANDREL_NOT_COMPRESSED && info->members > 0) {
            info->trailing_bytes = n - at;
            *written = w;
            return VANDREL_TRAILING_GARBAGE;
        }
        if (status != VANDREL_OK) {
            if (status == VANDREL_TRUNCATED && at == n) status = VANDREL_NOT_COMPRESSED;
            *written = w;
            return status;
        }
        uint8_t* target = scratch;
        if (out) {
            if (cap - w < size) {
                *written = w;
                return VANDREL_DST_TOO_SMALL;
            }
            target = out + w;
        }
        int32_t member_len;
        status = decode_member(in + at, n - at, target, &member_len, &size);
        if (status != VANDREL_OK) {
            *written = w;
            return status;
        }
        if (selector == sel_mo7k && !(info->codecs & (1 << VANDREL_MO7K))) {
            mo7k_parameters p;
            if (read_mo7k_parameters(in + at + header_size, member_len - header_size, &p)) {
                info->mo7k_dist_mask = p.dist_mask;
                info->mo7k_len_bias = p.len_bias;
                info->mo7k_len_variant = p.len_variant;
                info->mo7k_lit_run_param = p.lit_run_param;
                info->mo7k_match_run_param = p.match_run_param;
            }
        }
        info->codecs |= 1 << (selector == sel_j4r9 ? VANDREL_J4R9 : VANDREL_MO7K);
        info->members += 1;
        info->decoded_size += size;
        info->member_bytes += static_cast<uint64_t>(member_len);
        if (out) w += size;
        at += static_cast<size_t>(member_len);
    }
    *written = w;
    return VANDREL_OK;
}

int vandrel_decompress(const void* src, size_t n, void* dst, size_t cap, size_t* written) {
    if (written) *written = 0;
    if (!written || (!src && n > 0) || (!dst && cap > 0)) return VANDREL_BAD_ARGS;
    vandrel_info info;
    static uint8_t none[1];
    return walk_members(static_cast<const uint8_t*>(src), n,
                        dst ? static_cast<uint8_t*>(dst) : none, cap, nullptr, &info, written);
}

int vandrel_scan(const void* src, size_t n, vandrel_info* info) {
    if (!info || (!src && n > 0)) return VANDREL_BAD_ARGS;
    std::memset(info, 0, sizeof *info);
    auto* scratch = static_cast<uint8_t*>(std::malloc(buffer_size));
    if (!scratch) return VANDREL_NO_MEMORY;
    size_t w;
    int status = walk_members(static_cast<const uint8_t*>(src), n, nullptr, 0, scratch, info, &w);
    std::free(scratch);
    return status;
}

int vandrel_decoded_size(const void* src, size_t n, uint64_t* size) {
    if (!size) return VANDREL_BAD_ARGS;
    vandrel_info info{};
    int status = vandrel_scan(src, n, &info);
    *size = info.decoded_size;
    return status;
}

int vandrel_read_header(const void* src, size_t n, int* codec, uint32_t* size) {
    if (!codec || !size || (!src && n > 0)) return VANDREL_BAD_ARGS;
    int32_t selector = 0;
    uint32_t s = 0;
    int status = read_member_header(static_cast<const uint8_t*>(src), n, &selector, &s);
    if (status == VANDREL_TRUNCATED && n == 0) status = VANDREL_NOT_COMPRESSED;
    *codec = status == VANDREL_OK || status == VANDREL_BAD_HEADER
                 ? (selector == sel_j4r9 ? VANDREL_J4R9 : VANDREL_MO7K)
                 : 0;
    *size = s;
    return status;
}

int vandrel_decompress_stream(int codec, const void* src, size_t n, void* dst, size_t cap,
                              size_t* written) {
    if (written) *written = 0;
    int32_t selector = codec_selector(codec);
    if (!written || selector == 0 || (!src && n > 0) || (!dst && cap > 0)) return VANDREL_BAD_ARGS;
    if (n > static_cast<size_t>(INT32_MAX)) return VANDREL_TOO_LARGE;
    int32_t capacity = cap > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(cap);
    static uint8_t none[1];
    uint8_t* out = dst ? static_cast<uint8_t*>(dst) : none;
    int status = status_ok;
    bit_state bs;
    bits_start_read(&bs, static_cast<const uint8_t*>(src), static_cast<int32_t>(n));
    int32_t count = selector == sel_j4r9 ? j4r9_decode(&bs, out, capacity, &status)
                                         : mo7k_decode(&bs, out, capacity, &status);
    *written = static_cast<size_t>(count);
    if (status == status_too_large)
        return capacity == INT32_MAX ? VANDREL_TOO_LARGE : VANDREL_DST_TOO_SMALL;
    return status == status_ok ? VANDREL_OK : VANDREL_MALFORMED;
}

// ---- Incremental encoder: input gathered until a batch of members can start, members
// handed out in order.

struct vandrel_encoder {
    int32_t selector;
    int32_t level; // 1 to 9
    member_batch batch;
    uint8_t* in;     // held input, capacity bytes
    size_t capacity; // threads x member_input_max
    size_t held;
    bool finished;
    bool any_member; // at least one member made (an empty input still gives one)
    int failed;
    int members;     // members of the last batch not yet handed out completely
    int next;        // the member being handed out
    size_t next_pos; // its bytes handed out
};

int vandrel_encoder_new(vandrel_encoder** encoder, int codec, int level, int threads) {
    if (!encoder) return VANDREL_BAD_ARGS;
    *encoder = nullptr;
    int32_t selector = codec_selector(codec);
    if (selector == 0 || level < 0 || level > 9 || threads < 0) return VANDREL_BAD_ARGS;
    auto* e = new (std::nothrow) vandrel_encoder{};
    if (!e) return VANDREL_NO_MEMORY;
    e->selector = selector;
    e->level = level == 0 ? 6 : level;
    if (!member_batch_start(&e->batch, member_threads(threads, SIZE_MAX), threads)) {
        delete e;
        return VANDREL_NO_MEMORY;
    }
    e->capacity = static_cast<size_t>(e->batch.wanted) * member_input_max;
    e->in = static_cast<uint8_t*>(std::malloc(e->capacity));
    if (!e->in) {
        vandrel_encoder_free(e);
        return VANDREL_NO_MEMORY;
    }
    *encoder = e;
    return VANDREL_OK;
}

void vandrel_encoder_free(vandrel_encoder* e) {
    if (!e) return;
    member_batch_release(&e->batch);
    std::free(e->in);
    delete e;
}

int vandrel_encoder_feed(vandrel_encoder* e, const void* src, size_t n, size_t* used) {
    if (used) *used = 0;
    if (!e || !used || (!src && n > 0)) return VANDREL_BAD_ARGS;
    if (e->failed) return e->failed;
    if (e->finished) return VANDREL_SEQUENCE;
    size_t room = e->capacity - e->held;
    size_t k = n < room ? n : room;
    if (k > 0) std::memcpy(e->in + e->held, src, k);
    e->held += k;
    *used = k;
    return VANDREL_OK;
}

int vandrel_encoder_finish(vandrel_encoder* e) {
    if (!e) return VANDREL_BAD_ARGS;
    if (e->failed) return e->failed;
    e->finished = true;
    return VANDREL_OK;
}

int vandrel_encoder_take(vandrel_encoder* e, void* dst, size_t cap, size_t* written) {
    if (written) *written = 0;
    if (!e || !written || !dst || cap == 0) return VANDREL_BAD_ARGS; // 0 taken means "done"
    if (e->failed) return e->failed;
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t w = 0;
    while (w < cap) {
        if (e->next < e->members) {
            const member_result& r = e->batch.results[e->next];
            size_t len = static_cast<size_t>(r.out_len) - e->next_pos;
            size_t k = cap - w < len ? cap - w : len;
            std::memcpy(out + w, e->batch.scratch[e->next].in + e->next_pos, k);
            w += k;
            e->next_pos += k;
            if (e->next_pos == static_cast<size_t>(r.out_len)) {
                ++e->next;
                e->next_pos = 0;
            }
            continue;
        }
        bool full = e->held == e->capacity;
        bool last = e->finished && (e->held > 0 || !e->any_member);
        if (!full && !last) break;
        int done = 0;
        int status = compress_member_batch(&e->batch, e->in, e->held, e->finished, e->selector,
                                           e->level, &done);
        if (status != VANDREL_OK) {
            e->failed = status;
            *written = w;
            return status;
        }
        size_t used = 0;
        for (int k = 0; k < done; ++k) used += static_cast<size_t>(e->batch.results[k].covered);
        std::memmove(e->in, e->in + used, e->held - used);
        e->held -= used;
        e->members = done;
        e->next = 0;
        e->next_pos = 0;
        e->any_member = true;
    }
    *written = w;
    return VANDREL_OK;
}

// ---- Incremental decoder: input gathered until the next member is held whole, decoded into
// a buffer of its own and handed out. The held input need not start at the buffer's start:
// a decoded member's bytes are stepped over, and what is held moves to the front only when a
// feed finds no room behind it, after every member held whole has been decoded.

// Held input from which on the next 2 MiB block of the input buffer is advised for huge pages
// (buffers.h: a block at least half to be filled), after `end` bytes of it were last advised.
static size_t next_advice(size_t end) {
    constexpr size_t block = size_t{1} << 21;
    return (end + block / 2) / block * block + block / 2;
}

struct vandrel_decoder {
    uint8_t* in; // held input at in[start, start + held); member_size_max bytes
    size_t start;
    size_t held;
    size_t advise_at; // see next_advice
    size_t offered;   // room given by vandrel_decoder_room, until the commit
    uint8_t* out;     // the last member's decoded bytes
    size_t out_len, out_pos;
    size_t retry_at; // held bytes wanted before a member cut short is tried again
    bool finished;
    bool trailing; // bytes that are no header were met: the rest is dropped
    int failed;
    vandrel_info info;
};

int vandrel_decoder_new(vandrel_decoder** decoder) {
    if (!decoder) return VANDREL_BAD_ARGS;
    *decoder = nullptr;
    auto* d = new (std::nothrow) vandrel_decoder{};
    if (!d) return VANDREL_NO_MEMORY;
    // One block for both buffers (one mapping to undo at the end); the output starts on a
    // 2 MiB boundary behind the input.
    static_assert(member_size_max % (1 << 21) == 0, "the output buffer must stay aligned");
    d->in = conversion_buffer_alloc(member_size_max + size_t{buffer_size});
    d->advise_at = next_advice(0);
    d->out = d->in ? d->in + member_size_max : nullptr;
    if (!d->in) {
        vandrel_decoder_free(d);
        return VANDREL_NO_MEMORY;
    }
    *decoder = d;
    return VANDREL_OK;
}

void vandrel_decoder_free(vandrel_decoder* d) {
    if (!d) return;
    conversion_buffer_free(d->in);
    delete d;
}

// Room behind the held input for up to n more bytes: how many fit. What is held moves to the
// buffer's start first when they would not fit behind it, and the blocks they will fill are
// advised for huge pages before they are first touched.
static size_t make_room(vandrel_decoder* d, size_t n) {
    size_t room = member_size_max - d->held;
    size_t k = n < room ? n : room;
    if (k == 0) return 0;
    if (d->start + d->held + k > member_size_max) {
        std::memmove(d->in, d->in + d->start, d->held);
        d->start = 0;
    }
    size_t end = d->start + d->held + k;
    if (end >= d->advise_at) {
        conversion_buffer_expect(d->in, member_size_max, end);
        d->advise_at = next_advice(end);
    }
    return k;
}

int vandrel_decoder_feed(vandrel_decoder* d, const void* src, size_t n, size_t* used) {
    if (used) *used = 0;
    if (!d || !used || (!src && n > 0)) return VANDREL_BAD_ARGS;
    if (d->failed) return d->failed;
    if (d->finished) return VANDREL_SEQUENCE;
    if (d->trailing) {
        d->info.trailing_bytes += n;
        *used = n;
        return VANDREL_OK;
    }
    d->offered = 0;
    size_t k = make_room(d, n);
    if (k > 0) std::memcpy(d->in + d->start + d->held, src, k);
    d->held += k;
    *used = k;
    return VANDREL_OK;
}

int vandrel_decoder_room(vandrel_decoder* d, size_t want, void** dst, size_t* room) {
    if (dst) *dst = nullptr;
    if (room) *room = 0;
    if (!d || !dst || !room) return VANDREL_BAD_ARGS;
    d->offered = 0;
    if (d->failed) return d->failed;
    if (d->finished) return VANDREL_SEQUENCE;
    size_t k = d->trailing ? want : make_room(d, want);
    if (d->trailing && k > member_size_max) k = member_size_max; // dropped, whatever they are
    *dst = d->in + (d->trailing ? 0 : d->start + d->held);
    *room = k;
    d->offered = k;
    return VANDREL_OK;
}

int vandrel_decoder_commit(vandrel_decoder* d, size_t n) {
    if (!d) return VANDREL_BAD_ARGS;
    if (d->failed) return d->failed;
    if (d->finished) return VANDREL_SEQUENCE;
    if (n > d->offered) return VANDREL_BAD_ARGS;
    d->offered = 0;
    if (d->trailing)
        d->info.trailing_bytes += n;
    else
        d->held += n;
    return VANDREL_OK;
}

int vandrel_decoder_finish(vandrel_decoder* d) {
    if (!d) return VANDREL_BAD_ARGS;
    d->offered = 0;
    if (d->failed) return d->failed;
    d->finished = true;
    return VANDREL_OK;
}

int vandrel_decoder_info(const vandrel_decoder* d, vandrel_info* info) {
    if (!d || !info) return VANDREL_BAD_ARGS;
    *info = d->info;
    return VANDREL_OK;
}

// Decodes the next member when its bytes are held; VANDREL_OK with nothing decoded means
// "more input first".
static int decode_next(vandrel_decoder* d) {
    if (d->trailing) return d->finished ? VANDREL_TRAILING_GARBAGE : VANDREL_OK;
    if (d->held == 0) {
        if (d->finished && d->info.members == 0) return VANDREL_NOT_COMPRESSED;
        return VANDREL_OK;
    }
    int32_t selector;
    uint32_t size;
    const uint8_t* held = d->in + d->start;
    int status = read_member_header(held, d->held, &selector, &size);
    if (status == VANDREL_NOT_COMPRESSED && d->info.members > 0) {
        d->trailing = true;
        d->info.trailing_bytes += d->held;
        d->held = 0;
        d->start = 0;
        return d->finished ? VANDREL_TRAILING_GARBAGE : VANDREL_OK;
    }
    if (status == VANDREL_TRUNCATED && !d->finished) return VANDREL_OK;
    if (status != VANDREL_OK) return status;
    if (!d->finished && d->held < member_size_max && d->held < d->retry_at) return VANDREL_OK;
    int32_t member_len;
    conversion_buffer_expect(d->out, buffer_size, size); // huge pages for a large member
    status = decode_member(held, d->held, d->out, &member_len, &size);
    if (status == VANDREL_TRUNCATED && !d->finished && d->held < member_size_max) {
        // Tried again once twice as much is held: a member costs at most twice its decoding.
        d->retry_at = 2 * d->held;
        return VANDREL_OK;
    }
    if (status != VANDREL_OK) return status;
    d->retry_at = 0;
    if (selector == sel_mo7k && !(d->info.codecs & (1 << VANDREL_MO7K))) {
        mo7k_parameters p;
        if (read_mo7k_parameters(held + header_size, member_len - header_size, &p)) {
            d->info.mo7k_dist_mask = p.dist_mask;
            d->info.mo7k_len_bias = p.len_bias;
            d->info.mo7k_len_variant = p.len_variant;
            d->info.mo7k_lit_run_param = p.lit_run_param;
            d->info.mo7k_match_run_param = p.match_run_param;
        }
    }
    d->info.codecs |= 1 << (selector == sel_j4r9 ? VANDREL_J4R9 : VANDREL_MO7K);
    d->info.members += 1;
    d->info.decoded_size += size;
    d->info.member_bytes += static_cast<uint64_t>(member_len);
    d->held -= static_cast<size_t>(member_len);
    d->start = d->held == 0 ? 0 : d->start + static_cast<size_t>(member_len);
    d->out_len = size;
    d->out_pos = 0;
    return VANDREL_OK;
}

int vandrel_decoder_take(vandrel_decoder* d, void* dst, size_t cap, size_t* written) {
    if (written) *written = 0;
    if (!d || !written || !dst || cap == 0) return VANDREL_BAD_ARGS; // 0 taken means "done"
    d->offered = 0;
    if (d->failed) return d->failed;
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t w = 0;
    while (w < cap) {
        if (d->out_pos < d->out_len) {
            size_t k = d->out_len - d->out_pos < cap - w ? d->out_len - d->out_pos : cap - w;
            std::memcpy(out + w, d->out + d->out_pos, k);
            w += k;
            d->out_pos += k;
            continue;
        }
        uint64_t before = d->info.members;
        int status = decode_next(d);
        if (status == VANDREL_TRAILING_GARBAGE) {
            *written = w;
            return w > 0 ? VANDREL_OK : status;
        }
        if (status != VANDREL_OK) {
            d->failed = status;
            *written = w;
            return w > 0 ? VANDREL_OK : status;
        }
        if (d->info.members == before) break; // more input first
    }
    *written = w;
    return VANDREL_OK;
}

int vandrel_decoder_peek(vandrel_decoder* d, const void** src, size_t* n) {
    if (src) *src = nullptr;
    if (n) *n = 0;
    if (!d || !src || !n) return VANDREL_BAD_ARGS;
    d->offered = 0;
    if (d->failed) return d->failed;
    while (d->out_pos == d->out_len) { // members that decode to nothing are passed over
        uint64_t before = d->info.members;
        int status = decode_next(d);
        if (status == VANDREL_TRAILING_GARBAGE) return status;
        if (status != VANDREL_OK) return d->failed = status;
        if (d->info.members == before) return VANDREL_OK; // more input first
    }
    *src = d->out + d->out_pos;
    *n = d->out_len - d->out_pos;
    return VANDREL_OK;
}

int vandrel_decoder_skip(vandrel_decoder* d, size_t n) {
    if (!d) return VANDREL_BAD_ARGS;
    if (n > d->out_len - d->out_pos) return VANDREL_BAD_ARGS;
    d->out_pos += n;
    return VANDREL_OK;
}

} // extern "C"
