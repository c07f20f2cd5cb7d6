#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora from the tests' vectors: the reference j4r9 and mo7k
# streams, the container and kept-prefix forms and a small executable image, each behind
# the control bytes its target reads.
# Usage: fuzz/make_seeds.sh OUTDIR   (makes OUTDIR/<target>/ for every target)
set -euo pipefail
out=${1:?usage: make_seeds.sh OUTDIR}

# put TARGET NAME HEX...: one seed file from hex bytes (spaces ignored).
put() {
    local target=$1 name=$2
    shift 2
    local hex
    hex=$(printf '%s' "$*" | tr -d ' \n')
    mkdir -p "$out/$target"
    printf "$(printf '%s' "$hex" | sed 's/../\\x&/g')" >"$out/$target/$name"
}
# text: the hex of a string.
text() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
# le32: the hex of a little-endian 32-bit word.
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
# zeros N: the hex of N zero bytes.
zeros() { printf "%0$(($1 * 2))d" 0; }

signature="FFFFFF01000000$(text TALOQCMP)"

# j4r9 streams: empty, 'A', 'AB', 'AA', 'ABABABAB', 1000 x 'x', 'abc', length 65536 form.
j4r9_streams=(
    empty:
    A:A0C0
    AB:A0D0A0
    AA:A09E
    ABAB:A0D081E4
    x1000:BC000003E7E8
    abc:B0D8AC70
    long65536:BC000000100000E8
    cut_match:A080
    before_start:1E
)
# mo7k streams: the two complete examples (abcabcabcX) and the header of an empty input.
mo7k_streams=(
    example1:02802C2C4C753580
    example2:03D62C2C4C72EB00
    empty_header:0080
)

# j4r9 decoder: two capacity bytes (FFFF: the full buffer), then the stream.
for s in "${j4r9_streams[@]}"; do
    put j4r9_decode "${s%%:*}" FFFF "${s#*:}"
    put j4r9_decode "${s%%:*}_cap5" 0500 "${s#*:}"
done
# mo7k decoder: the same layout.
for s in "${mo7k_streams[@]}" "${j4r9_streams[@]}"; do
    put mo7k_decode "${s%%:*}" FFFF "${s#*:}"
    put mo7k_decode "${s%%:*}_cap5" 0500 "${s#*:}"
done

# Conversion: selector index (0 j4r9, 1 mo7k, 2 store, 3 selector 0), operation index
# (0 compress, 1 decompress, 2 kept prefix, 3 drop lead-in, 4 image), layout byte, file.
put convert compress_j4r9_abc 00 00 00 "$(text abc)"
put convert compress_mo7k_abc 01 00 00 "$(text abc)"
put convert compress_empty 00 00 00
put convert compress_text 01 00 00 "$(text 'the mo7k stream of bits and the j4r9 stream of bits')"
put convert decompress_j4r9 00 01 00 81 "$signature" "$(le32 3)" B0D8AC70
put convert decompress_mo7k 00 01 00 82 "$signature" "$(le32 10)" 02802C2C4C753580
put convert decompress_bare 00 01 00 A0D081E4
put convert decompress_store 02 01 00 "$(text 'unchanged')"
put convert decompress_cut_header 00 01 00 81 FFFFFF01
put convert kept_prefix 00 02 00 "$(text 'prefix')" "$(text 'data data data')" "$(le32 6)"
put convert kept_prefix_mo7k 01 02 00 "$(text 'prefix')" "$(text 'data data data')" "$(le32 6)"
put convert kept_prefix_zero 00 02 00 "$(text 'abcabcabc')" "$(le32 0)"
put convert kept_prefix_none 03 02 00 "$(text 'prefix')" "$(text 'data')" "$(le32 6)"
put convert lead_in 00 03 00 "$(zeros 512)" "$(text 'prefix')" "$(text 'data data')" "$(le32 6)"
put convert full_buffer 00 02 01 "$(text 'tail')" "$(le32 4194300)"
# A small executable image: block offset 96 (A 64 + B 32), a 64-byte data block at 96,
# stack top 0x1000, entry offset 80.
image_header="$(le32 64)$(le32 32)$(le32 0)$(le32 64)$(le32 96)$(le32 4096)$(le32 80)"
image_body="$(zeros 44)$(text 'code code code code code code...')$(zeros 64)"
for sel in 00 01 02 03; do
    put convert "image_sel$sel" "$sel" 04 00 "$image_header" "$image_body"
done

# Members: the incremental decoder's piece-size byte, then joined members and what may follow.
j4r9_abc="81${signature}$(le32 3)B0D8AC70"
mo7k_10="82${signature}$(le32 10)02802C2C4C753580"
put members one 00 "$j4r9_abc"
put members joined 03 "$j4r9_abc" "$mo7k_10" "$j4r9_abc"
put members trailing 01 "$mo7k_10" 0000
put members cut 02 "$mo7k_10" "$(printf '%.30s' "$j4r9_abc")"
put members empty_member 00 "81${signature}$(le32 0)" "$j4r9_abc"

# Round trip: plain data.
put round_trip empty
put round_trip abc "$(text abc)"
put round_trip ABAB "$(text ABABABAB)"
put round_trip text "$(text 'the mo7k stream of bits and the j4r9 stream of bits, and a stream')"
put round_trip zeros "$(zeros 300)"

# Match finder: control bytes (table, window), then the data searched at every position.
put match_finder text 00 00 "$(text 'the mo7k stream of bits and the j4r9 stream of bits')"
put match_finder zeros 01 00 "$(zeros 300)"
put match_finder short_window 00 05 "$(text 'abcabcabcabcXabcabc')"
