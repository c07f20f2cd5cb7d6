// Members: data of any size as consecutive compressed files, each what operation 5 writes for
// its slice of the input, and the strict reading of them back.
//
// A member covers the next member_input_max bytes (the last one fewer). When operation 5
// finds that slice too large for its buffers (incompressible data), the member covers half as
// many bytes, halved again until it fits; so the members depend only on the input and the
// codec. A member's stream ends at the byte boundary after the bits that produce its header's
// size (every token of both codecs produces at least one byte); the next header follows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entry/convert.h"

namespace vandrel {

inline constexpr int32_t member_input_max = buffer_size - header_size - 4; // 4,194,280
inline constexpr int32_t member_size_max = buffer_size; // a member's bytes, header included

// The two buffers operation 5 works in, for one member at a time.
struct member_scratch {
    uint8_t* in;   // buffer_size bytes; a compressed member is left at its start
    uint8_t* work; // work_buffer_size bytes
    // Threads for compressing one member, as convert_threads takes them; 0: as convert chooses.
    // Members compressed side by side take 1 each: the members are the threads then.
    int32_t threads;
};
bool member_scratch_get(member_scratch* s);
void member_scratch_release(member_scratch* s);

// The member at the start of data[0, avail) (all of the input that is left): *covered input
// bytes, compressed at level (1 to 9, as convert_level) into s->in[0, *out_len). Statuses of
// vandrel.h.
int compress_member(const uint8_t* data, size_t avail, int32_t selector, int32_t level,
                    member_scratch* s, int32_t* covered, int32_t* out_len);

// Several members compressed at once, one thread each. Member k + 1 is started where member
// k is expected to end (stride: the input the last member covered), and kept only when that
// guess was right, so the result is always the members one after another.
struct member_result {
    int32_t covered;
    int32_t out_len;
    int status;
};
struct member_batch {
    int threads;             // scratch obtained for this many members at a time
    int wanted;              // at most this many (scratch and results have room for them)
    int requested;           // the caller's thread count (0: the default), for a lone member
    int32_t stride;          // input bytes the next members are expected to cover
    member_scratch* scratch; // member k of a batch is left in scratch[k].in
    member_result* results;
};
// Obtains working memory for one member (false without it) and room for up to `threads` at
// once; the others' memory is obtained when a batch first has that many members (fewer run at
// once when memory runs short), so a small input maps no buffers it will not use. requested
// is the caller's own thread count, which a member compressed alone uses inside its
// conversion.
bool member_batch_start(member_batch* b, int threads, int requested);
void member_batch_release(member_batch* b);
// Compresses the next members of data[0, avail). final: the input ends at avail (otherwise
// avail is at least member_input_max). *done members are left in scratch[0 .. *done) with
// their results; avail 0 with final gives the one member of an empty input.
int compress_member_batch(member_batch* b, const uint8_t* data, size_t avail, bool final,
                          int32_t selector, int32_t level, int* done);

// The member header at p[0, n): VANDREL_OK with the codec's selector and the stated size;
// VANDREL_TRUNCATED when n is below 20 and p begins a header; VANDREL_NOT_COMPRESSED when p
// is no header; VANDREL_BAD_HEADER for a size above buffer_size.
int read_member_header(const uint8_t* p, size_t n, int32_t* selector, uint32_t* size);

// Decodes the member at p[0, n) strictly into out (room for its header's size) and gives its
// length in bytes and its decoded size. VANDREL_TRUNCATED when p ends inside it.
int decode_member(const uint8_t* p, size_t n, uint8_t* out, int32_t* member_len, uint32_t* decoded);

// The five mo7k code parameters at the start of a mo7k stream; false when it is too short.
struct mo7k_parameters {
    uint32_t dist_mask;
    int32_t len_bias, len_variant, lit_run_param, match_run_param;
};
bool read_mo7k_parameters(const uint8_t* stream, size_t n, mo7k_parameters* p);

// Threads for a request of `threads` (0: one per processor, at most 8) and n input bytes.
int member_threads(int threads, size_t n);

} // namespace vandrel
