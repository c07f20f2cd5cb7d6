// Members: compressing any size as consecutive operation-5 files, and reading them back
// strictly (see members.h).
//
// Compression: each member is operation 5 over its slice, retried on half the slice while
// the result does not fit. A batch runs several members on threads of their own, member k + 1
// starting where member k is expected to end; the first member whose start was guessed wrong
// ends the batch, and the next batch starts from where the kept members end.
//
// Decoding: the codec's exact decoder stops once the header's size is produced, at the end
// of a token (j4r9) or of a run (mo7k); what is left of the last byte read must be the fill
// bits the encoders write, and the member ends at that byte.
#include "entry/members.h"

#include <cstdlib>
#include <cstring>

#include "bits/bit_stream.h"
#include "entry/byte_order.h"
#include "entry/threads.h"
#include "j4r9/j4r9.h"
#include "mo7k/mo7k.h"
#include "vandrel.h"

namespace vandrel {

bool member_scratch_get(member_scratch* s) {
    s->in = static_cast<uint8_t*>(std::malloc(buffer_size));
    s->work = static_cast<uint8_t*>(std::malloc(work_buffer_size));
    s->threads = 0;
    if (s->in && s->work) return true;
    member_scratch_release(s);
    return false;
}

void member_scratch_release(member_scratch* s) {
    std::free(s->in);
    std::free(s->work);
    s->in = nullptr;
    s->work = nullptr;
}

int compress_member(const uint8_t* data, size_t avail, int32_t selector, int32_t level,
                    member_scratch* s, int32_t* covered, int32_t* out_len) {
    int32_t c = avail < static_cast<size_t>(member_input_max) ? static_cast<int32_t>(avail)
                                                              : member_input_max;
    for (;;) {
        if (c > 0) std::memcpy(s->in, data, static_cast<size_t>(c));
        int status = s->threads == 0
                         ? convert_level(s->in, static_cast<size_t>(c), s->work, selector,
                                         op_compress, level, out_len)
                         : convert_level_threads(s->in, static_cast<size_t>(c), s->work, selector,
                                                 op_compress, level, s->threads, out_len);
        if (status == status_too_large && c > 1) {
            c /= 2;
            continue;
        }
        *covered = c;
        if (status == status_ok) return VANDREL_OK;
        if (status == status_no_memory) return VANDREL_NO_MEMORY;
        return status == status_bad_args ? VANDREL_BAD_ARGS : VANDREL_TOO_LARGE;
    }
}

int member_threads(int threads, size_t n) {
    if (threads <= 0) threads = processor_count() < 8 ? processor_count() : 8;
    if (threads > 256) threads = 256;
    size_t members = n / member_input_max + 1; // at least; halving makes more
    if (members < 2) return 1;
    return static_cast<size_t>(threads) > members ? static_cast<int>(members) : threads;
}

bool member_batch_start(member_batch* b, int threads, int requested) {
    if (threads < 1) threads = 1;
    b->requested = requested > 0 ? requested : 0;
    b->stride = member_input_max;
    b->scratch = static_cast<member_scratch*>(std::calloc(threads, sizeof(member_scratch)));
    b->results = static_cast<member_result*>(std::calloc(threads, sizeof(member_result)));
    b->threads = 0;
    b->wanted = threads;
    if (!b->scratch || !b->results) {
        member_batch_release(b);
        return false;
    }
    if (member_scratch_get(&b->scratch[0])) {
        b->threads = 1;
        return true;
    }
    member_batch_release(b);
    return false;
}

void member_batch_release(member_batch* b) {
    if (b->scratch)
        for (int k = 0; k < b->threads; ++k) member_scratch_release(&b->scratch[k]);
    std::free(b->scratch);
    std::free(b->results);
    b->scratch = nullptr;
    b->results = nullptr;
    b->threads = 0;
}

namespace {
struct member_task {
    const uint8_t* data;
    size_t avail;
    int32_t selector;
    int32_t level;
    member_scratch* scratch;
    member_result* result;
};

void run_member_task(void* p) {
    auto* t = static_cast<member_task*>(p);
    t->result->status = compress_member(t->data, t->avail, t->selector, t->level, t->scratch,
                                        &t->result->covered, &t->result->out_len);
}
} // namespace

int compress_member_batch(member_batch* b, const uint8_t* data, size_t avail, bool final,
                          int32_t selector, int32_t level, int* done) {
    *done = 0;
    constexpr int most = 256;
    member_task tasks[most];
    size_t starts[most];
    int k = 0;
    size_t at = 0;
    while (k < b->wanted && k < most) {
        if (!final && (avail < at || avail - at < static_cast<size_t>(member_input_max))) break;
        if (final && at >= avail && !(k == 0 && avail == 0)) break;
        if (k == b->threads) { // the first batch with this many members
            if (!member_scratch_get(&b->scratch[k])) break;
            ++b->threads;
        }
        starts[k] = at;
        tasks[k] = {data + at, avail - at, selector, level, &b->scratch[k], &b->results[k]};
        ++k;
        at += static_cast<size_t>(b->stride);
    }
    if (k == 0) return VANDREL_OK;
    for (int i = 0; i < k; ++i) b->scratch[i].threads = k > 1 ? 1 : b->requested;

    worker_thread threads[most];
    bool started[most] = {};
    for (int i = 1; i < k; ++i) started[i] = worker_start(&threads[i], run_member_task, &tasks[i]);
    run_member_task(&tasks[0]);
    for (int i = 1; i < k; ++i) {
        if (started[i])
            worker_join(&threads[i]);
        else
            run_member_task(&tasks[i]); // no thread to be had: done here instead
    }
    // The first member may have run short of memory only because the others held it.
    if (k > 1 && b->results[0].status == VANDREL_NO_MEMORY) run_member_task(&tasks[0]);

    at = 0;
    int kept = 0;
    for (int i = 0; i < k; ++i) {
        if (starts[i] != at) break;
        if (b->results[i].status != VANDREL_OK) {
            if (i == 0) return b->results[0].status;
            break; // a member started on a guess: done again as the first of the next batch
        }
        at += static_cast<size_t>(b->results[i].covered);
        ++kept;
    }
    int32_t last = b->results[kept - 1].covered;
    b->stride = last > 0 ? last : member_input_max;
    *done = kept;
    return VANDREL_OK;
}

int read_member_header(const uint8_t* p, size_t n, int32_t* selector, uint32_t* size) {
    if (n == 0) return VANDREL_TRUNCATED;
    if (p[0] != type_j4r9 && p[0] != type_mo7k) return VANDREL_NOT_COMPRESSED;
    size_t sig = n - 1 < sizeof container_signature ? n - 1 : sizeof container_signature;
    if (std::memcmp(p + 1, container_signature, sig) != 0) return VANDREL_NOT_COMPRESSED;
    if (n < static_cast<size_t>(header_size)) return VANDREL_TRUNCATED;
    *selector = p[0] == type_j4r9 ? sel_j4r9 : sel_mo7k;
    *size = load_le32(p + 16);
    return *size > static_cast<uint32_t>(buffer_size) ? VANDREL_BAD_HEADER : VANDREL_OK;
}

// The stream at stream[0, avail) decoded exactly: its length in bytes, checked fill bits.
static int decode_member_stream(const uint8_t* stream, int32_t avail, int32_t selector,
                                uint32_t size, uint8_t* out, int32_t* stream_len) {
    int status = status_ok;
    bit_state bs;
    bits_start_read(&bs, stream, avail);
    int32_t n = static_cast<int32_t>(size);
    int32_t count = selector == sel_j4r9 ? j4r9_decode_exact(&bs, out, n, &status)
                                         : mo7k_decode_exact(&bs, out, n, &status);
    // A stream that ran out (a read found no byte left) is cut short, whatever else the
    // decoder made of its last, incomplete token.
    if (bs.pos < 0 || (status == status_ok && count < n)) return VANDREL_TRUNCATED;
    if (status == status_too_large) return VANDREL_LENGTH_MISMATCH;
    if (status != status_ok) return VANDREL_MALFORMED;
    // What is left of the last byte read: mo7k zeros; j4r9 a 1 then zeros (left-aligned).
    if (bs.bits_left != 8 && bs.cur != (selector == sel_j4r9 ? 0x80 : 0)) return VANDREL_BAD_FILL;
    *stream_len = avail - bs.pos;
    return VANDREL_OK;
}

int decode_member(const uint8_t* p, size_t n, uint8_t* out, int32_t* member_len,
                  uint32_t* decoded) {
    int32_t selector;
    uint32_t size;
    int status = read_member_header(p, n, &selector, &size);
    if (status != VANDREL_OK) return status;
    // No member is longer than the buffer operation 3 reads it into.
    constexpr size_t stream_max = member_size_max - header_size;
    size_t rest = n - header_size;
    int32_t avail = static_cast<int32_t>(rest < stream_max ? rest : stream_max);
    int32_t stream_len = 0;
    status = decode_member_stream(p + header_size, avail, selector, size, out, &stream_len);
    if (status == VANDREL_TRUNCATED && rest >= stream_max) return VANDREL_MALFORMED;
    if (status != VANDREL_OK) return status;
    *member_len = header_size + stream_len;
    *decoded = size;
    return VANDREL_OK;
}

bool read_mo7k_parameters(const uint8_t* stream, size_t n, mo7k_parameters* p) {
    size_t bit = 0;
    auto take = [&](int k, uint32_t* v) {
        if (bit + k > 8 * n) return false;
        for (int i = 0; i < k; ++i, ++bit)
            *v = (*v << 1) | ((stream[bit >> 3] >> (7 - (bit & 7))) & 1);
        return true;
    };
    uint32_t mask = 0;
    for (;;) {
        uint32_t stop = 0;
        if (!take(8, &mask) || !take(1, &stop)) return false;
        if (stop) break;
    }
    uint32_t f[4] = {};
    if (!take(2, &f[0]) || !take(1, &f[1]) || !take(2, &f[2]) || !take(2, &f[3])) return false;
    *p = {mask, static_cast<int32_t>(f[0]), static_cast<int32_t>(f[1]), static_cast<int32_t>(f[2]),
          static_cast<int32_t>(f[3])};
    return true;
}

} // namespace vandrel
