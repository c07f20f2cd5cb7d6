/* The README's C example: compress a buffer, decompress it, compare. Built as C against the
 * shared library. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vandrel.h"

int main(void) {
    const char text[] = "to be or not to be, that is the question; to be or not to be";
    /* sizeof counts the terminating NUL as well, so the round trip covers one byte more than the
       visible string. */
    size_t n = sizeof text;
    size_t cap = vandrel_compress_bound(n), packed_len, back_len;
    unsigned char* packed = malloc(cap);
    /* Exactly as large as the input: decompression has room for the original length and not a byte
       more. */
    char back[sizeof text];
    int st = vandrel_compress(text, n, packed, cap, &packed_len, VANDREL_MO7K, 6, 0);
    if (st != VANDREL_OK) {
        fprintf(stderr, "compress: %s\n", vandrel_status_text(st));
        return 1;
    }
    st = vandrel_decompress(packed, packed_len, back, sizeof back, &back_len);
    if (st != VANDREL_OK) {
        fprintf(stderr, "decompress: %s\n", vandrel_status_text(st));
        return 1;
    }
    printf("%zu bytes -> %zu -> %zu\n", n, packed_len, back_len);
    free(packed);
    /* The length is compared first, so memcmp runs only when back holds all n bytes. */
    return back_len == n && memcmp(back, text, n) == 0 ? 0 : 1;
}
