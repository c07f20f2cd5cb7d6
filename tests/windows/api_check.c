/* Runs a fixed set of calls through the shared library of vandrel.h and records what they
 * give, so that vandrel.dll (under Wine) can be compared with the native library byte for
 * byte. Inputs are generated (text-like lines, with noise that forces halved members);
 * every packed output is written to out/<case> and one line "<case> <status> <size>" per
 * case to results.txt. Each output is also decoded back, whole and incrementally, and
 * checked against its input. Exit status 0 when every check held.
 * Usage: api_check   (run in an empty directory) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vandrel.h"

#if defined(_WIN32)
#include <direct.h>
#define make_dir(path) _mkdir(path)
#else
#include <sys/stat.h>
#define make_dir(path) mkdir(path, 0755)
#endif

static unsigned long long rng_state;
static unsigned next(void) {
    rng_state = rng_state * 6364136223846793005ull + 1442695040888963407ull;
    return (unsigned)(rng_state >> 33);
}

static unsigned char* generate(size_t n, size_t noise_from, unsigned seed) {
    static const char* words[] = {"alpha ", "beta ", "member ", "0x3f, ", "\n", "<tag>"};
    unsigned char* v = malloc(n ? n : 1);
    size_t at = 0;
    rng_state = seed;
    while (at < n) {
        if (at >= noise_from) {
            v[at++] = (unsigned char)(next() >> 7);
            continue;
        }
        const char* w = words[next() % 6];
        for (; *w && at < n; ++w) v[at++] = (unsigned char)*w;
    }
    return v;
}

static int failures;
static FILE* results;

static void check(int ok, const char* name, const char* what) {
    if (!ok) {
        printf("FAIL - %s: %s\n", name, what);
        ++failures;
    }
}

/* Takes all the decoder gives now; returns the status of the last take. */
static int drain(vandrel_decoder* d, unsigned char* out, size_t cap, size_t* w) {
    unsigned char buf[70000];
    size_t got;
    int st;
    do {
        st = vandrel_decoder_take(d, buf, sizeof buf, &got);
        if (*w + got > cap) return VANDREL_DST_TOO_SMALL;
        memcpy(out + *w, buf, got);
        *w += got;
    } while (got > 0 && st == 0);
    return st;
}

/* Decodes packed through the incremental decoder in pieces of `piece` bytes. */
static int decode_pieces(const unsigned char* packed, size_t n, unsigned char* out, size_t cap,
                         size_t piece, size_t* len) {
    vandrel_decoder* d;
    size_t at = 0, used;
    int st = vandrel_decoder_new(&d);
    *len = 0;
    while (st == 0 && at < n) {
        size_t k = n - at < piece ? n - at : piece;
        st = vandrel_decoder_feed(d, packed + at, k, &used);
        at += used;
        if (st == 0) st = drain(d, out, cap, len);
    }
    if (st == 0) st = vandrel_decoder_finish(d);
    if (st == 0) st = drain(d, out, cap, len);
    vandrel_decoder_free(d);
    return st;
}

static void run(const char* name, size_t n, size_t noise_from, int codec, int threads) {
    unsigned char* data = generate(n, noise_from, (unsigned)n);
    size_t cap = vandrel_compress_bound(n), packed_len = 0, back_len = 0;
    unsigned char* packed = malloc(cap);
    unsigned char* back = malloc(n + 1);
    int st = vandrel_compress(data, n, packed, cap, &packed_len, codec, 6, threads);
    fprintf(results, "%s %d %lu\n", name, st, (unsigned long)packed_len);
    check(st == 0, name, "compress");
    char path[256];
    snprintf(path, sizeof path, "out/%s", name);
    FILE* f = fopen(path, "wb");
    if (f) {
        fwrite(packed, 1, packed_len, f);
        fclose(f);
    }
    st = vandrel_decompress(packed, packed_len, back, n + 1, &back_len);
    check(st == 0 && back_len == n && memcmp(back, data, n) == 0, name, "decompress");
    memset(back, 0, n);
    st = decode_pieces(packed, packed_len, back, n + 1, 65537, &back_len);
    check(st == 0 && back_len == n && memcmp(back, data, n) == 0, name, "incremental decoding");
    free(data);
    free(packed);
    free(back);
}

int main(void) {
    make_dir("out");
    results = fopen("results.txt", "wb");
    if (!results) return 1;
    run("empty-j4r9", 0, 0, VANDREL_J4R9, 1);
    run("text-mo7k", 100000, 100000, VANDREL_MO7K, 1);
    run("one-member-j4r9", VANDREL_MEMBER_MAX, VANDREL_MEMBER_MAX, VANDREL_J4R9, 1);
    run("halved-j4r9-1", 12000000, 5000000, VANDREL_J4R9, 1);
    run("halved-j4r9-4", 12000000, 5000000, VANDREL_J4R9, 4);
    run("halved-mo7k-0", 12000000, 5000000, VANDREL_MO7K, 0);
    fclose(results);
    if (failures == 0) printf("ok - api_check\n");
    return failures ? 1 : 0;
}
