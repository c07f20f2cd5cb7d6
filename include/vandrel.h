/* vandrel.h: compressing and decompressing bytes in memory, of any size.
 *
 * Data of any size is written as consecutive members. Each member is a complete compressed
 * file as cmp_main (vandrel1.h) writes and reads it: a 20-byte header (type byte, signature,
 * uncompressed size) and one codec stream. A member covers the next VANDREL_MEMBER_MAX input
 * bytes (the last one fewer); when that does not fit a compressed file (incompressible data),
 * it covers half as many, halved again until it fits. Members thus depend on the input and
 * the codec alone, whatever the thread count, and an input of at most VANDREL_MEMBER_MAX bytes
 * gives exactly the file cmp_main writes for it. Joined members decode to the joined data.
 *
 * Decoding is strict: each member's stream must give exactly its header's size, end with the
 * fill bits the encoders write (mo7k: zeros; j4r9: a 1 bit then zeros, or none), and the next
 * member begins at the byte after it. The format holds no checksum, so some damage decodes
 * to wrong bytes unnoticed.
 *
 * No global state: any number of threads may call these functions at once, each encoder or
 * decoder object used by one thread at a time. Every function returns a status (vandrel_status
 * values); vandrel_status_text names it. See docs/api.md.
 */
#ifndef VANDREL_H
#define VANDREL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* vandrel.dll names its exports in a module-definition file; plain C calling convention. */
#if defined(_WIN32)
#define VANDREL_API
#elif defined(__GNUC__)
#define VANDREL_API __attribute__((visibility("default")))
#else
#define VANDREL_API
#endif

/* Codecs, as cmp_main's codec selector. */
#define VANDREL_J4R9 1
#define VANDREL_MO7K 2

/* Input bytes of the longest member. */
#define VANDREL_MEMBER_MAX 4194280
/* Bytes of a member header. */
#define VANDREL_HEADER_SIZE 20

typedef enum vandrel_status {
    VANDREL_OK = 0,
    VANDREL_TOO_LARGE = 3,         /* a size beyond what the call can handle */
    VANDREL_MALFORMED = 4,         /* a member's stream breaks the format (damaged data) */
    VANDREL_NO_MEMORY = 5,         /* working memory could not be obtained */
    VANDREL_BAD_ARGS = 6,          /* an argument out of range (codec, level, null pointer) */
    VANDREL_DST_TOO_SMALL = 7,     /* the output buffer cannot hold the result */
    VANDREL_TRUNCATED = 8,         /* the data ends inside a member */
    VANDREL_NOT_COMPRESSED = 9,    /* the data does not begin with a member header */
    VANDREL_LENGTH_MISMATCH = 10,  /* a member's stream holds more than its header's size */
    VANDREL_BAD_FILL = 11,         /* a member's stream ends with fill bits no encoder writes */
    VANDREL_BAD_HEADER = 12,       /* a member header states a size above 4 MiB */
    VANDREL_TRAILING_GARBAGE = 13, /* bytes after the last member that are not a header; the
                                      data before them is complete and delivered */
    VANDREL_SEQUENCE = 14          /* an incremental call out of order (feed after finish) */
} vandrel_status;

/* A short English text for a status; "unknown status" for other values. Never NULL. */
VANDREL_API const char* vandrel_status_text(int status);

/* The library's version as "1.0.0". */
VANDREL_API const char* vandrel_version(void);

/* Largest output of vandrel_compress for n input bytes, either codec; 0 when it would not
 * fit a size_t. */
VANDREL_API size_t vandrel_compress_bound(size_t n);

/* Compresses src[0, n) into dst (room for cap bytes) as members; *written is the output's
 * length. codec: VANDREL_J4R9 or VANDREL_MO7K. level: 1 to 9, or 0 for the default (6);
 * levels 1 to 6 run the codecs' own encoders; 7, 8 and 9 also a shortest-path search over
 * the whole member (more effort each), which keeps a member in the same format and never
 * larger than at level 6, at several times the time and up to about 200 MiB more memory a
 * thread. threads: members compressed at once, 0 for one per processor (at most 8); the
 * output does not depend on it. */
VANDREL_API int vandrel_compress(const void* src, size_t n, void* dst, size_t cap, size_t* written,
                                 int codec, int level, int threads);

/* Decompresses the members in src[0, n) into dst (room for cap bytes); *written is the
 * decoded length. On VANDREL_TRAILING_GARBAGE the output is complete and *written counts it;
 * on any other failure *written counts the bytes of the members that decoded completely. */
VANDREL_API int vandrel_decompress(const void* src, size_t n, void* dst, size_t cap,
                                   size_t* written);

/* Decodes one bare codec stream (no header) as cmp_main does a file without the signature:
 * until its bytes end. Not strict: the stream's length is taken as given. */
VANDREL_API int vandrel_decompress_stream(int codec, const void* src, size_t n, void* dst,
                                          size_t cap, size_t* written);

/* What a buffer of members holds. */
typedef struct vandrel_info {
    uint64_t decoded_size;   /* bytes the members decode to */
    uint64_t members;        /* number of members */
    uint64_t member_bytes;   /* bytes of the buffer the members take */
    uint64_t trailing_bytes; /* bytes after the last member (see VANDREL_TRAILING_GARBAGE) */
    int codecs;              /* bit 1 (value 2): j4r9 members present; bit 2 (4): mo7k */
    /* The code parameters of the first mo7k member, when there is one. */
    uint32_t mo7k_dist_mask;
    int mo7k_len_bias, mo7k_len_variant, mo7k_lit_run_param, mo7k_match_run_param;
} vandrel_info;

/* Walks the members of src[0, n), checking each strictly, and fills *info. The format does
 * not store a member's compressed length, so finding where the next member begins means
 * reading the member's tokens: each one is decoded into scratch memory (4 MiB) and dropped,
 * which takes about the time of decompressing. Statuses as vandrel_decompress; *info counts
 * the members that decoded completely. */
VANDREL_API int vandrel_scan(const void* src, size_t n, vandrel_info* info);

/* The decoded size of the members in src[0, n): vandrel_scan's decoded_size. */
VANDREL_API int vandrel_decoded_size(const void* src, size_t n, uint64_t* size);

/* Reads the member header at the start of src[0, n) without decoding anything: its codec
 * and the size it states. VANDREL_TRUNCATED when n is below 20 and the bytes begin a header,
 * VANDREL_NOT_COMPRESSED when they are no header. */
VANDREL_API int vandrel_read_header(const void* src, size_t n, int* codec, uint32_t* size);

/* Incremental compression of a stream of unknown length, in bounded memory (about 28 MiB a
 * thread; at levels 7 to 9 up to about 200 MiB more). Feed input, take output, finish, take
 * until nothing comes:
 *
 *   vandrel_encoder_new(&e, VANDREL_MO7K, 0, 0);
 *   for each piece: while (piece left) { vandrel_encoder_feed(e, p, left, &used); p += used;
 *                       left -= used; do { vandrel_encoder_take(e, out, cap, &got); write(got); }
 *                       while (got > 0); }
 *   vandrel_encoder_finish(e);
 *   do { vandrel_encoder_take(e, out, cap, &got); write(got); } while (got > 0);
 *   vandrel_encoder_free(e);
 *
 * feed takes what fits (*used may be below n, even 0: take output first). take (cap at
 * least 1) compresses when the input held is enough for the next members; *got 0 before
 * finish means "feed more", after finish "all written". The output equals
 * vandrel_compress's for the whole input. Failures are kept: every later call returns the
 * same status. */
typedef struct vandrel_encoder vandrel_encoder;
VANDREL_API int vandrel_encoder_new(vandrel_encoder** encoder, int codec, int level, int threads);
VANDREL_API int vandrel_encoder_feed(vandrel_encoder* encoder, const void* src, size_t n,
                                     size_t* used);
VANDREL_API int vandrel_encoder_take(vandrel_encoder* encoder, void* dst, size_t cap,
                                     size_t* written);
VANDREL_API int vandrel_encoder_finish(vandrel_encoder* encoder);
VANDREL_API void vandrel_encoder_free(vandrel_encoder* encoder);

/* Incremental decompression, in bounded memory (about 8 MiB), the same calls. take decodes a
 * member once its bytes are held. After finish, take delivers the rest, then returns with
 * *written 0 and VANDREL_OK, or VANDREL_TRAILING_GARBAGE (all data delivered; bytes that are
 * no header followed), or the failure that stopped it (VANDREL_TRUNCATED for a cut stream).
 * vandrel_decoder_info fills in what was decoded so far (trailing_bytes: those seen). */
typedef struct vandrel_decoder vandrel_decoder;
VANDREL_API int vandrel_decoder_new(vandrel_decoder** decoder);
VANDREL_API int vandrel_decoder_feed(vandrel_decoder* decoder, const void* src, size_t n,
                                     size_t* used);
VANDREL_API int vandrel_decoder_take(vandrel_decoder* decoder, void* dst, size_t cap,
                                     size_t* written);
VANDREL_API int vandrel_decoder_finish(vandrel_decoder* decoder);
VANDREL_API int vandrel_decoder_info(const vandrel_decoder* decoder, vandrel_info* info);
VANDREL_API void vandrel_decoder_free(vandrel_decoder* decoder);

/* The same without copying, for a caller that reads into and writes from the decoder's own
 * buffers. vandrel_decoder_room gives where up to *room of the next input bytes go (at most
 * want; 0 when the held input is full: take output first), with feed's statuses; the caller
 * places n of them there (n at most *room) and hands them over with vandrel_decoder_commit,
 * the next call on the decoder: together they are feed of those n bytes. vandrel_decoder_peek
 * gives the decoded bytes ready, *n of them at *src (decoding the next member when none are
 * left), with take's statuses: *n 0 and VANDREL_OK before finish means "feed more", after it
 * "all delivered". vandrel_decoder_skip marks n of them (at most *n) as taken; the bytes stay
 * valid until the next call other than skip. */
VANDREL_API int vandrel_decoder_room(vandrel_decoder* decoder, size_t want, void** dst,
                                     size_t* room);
VANDREL_API int vandrel_decoder_commit(vandrel_decoder* decoder, size_t n);
VANDREL_API int vandrel_decoder_peek(vandrel_decoder* decoder, const void** src, size_t* n);
VANDREL_API int vandrel_decoder_skip(vandrel_decoder* decoder, size_t n);

#ifdef __cplusplus
}
#endif

#endif /* VANDREL_H */
