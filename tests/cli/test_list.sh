#!/usr/bin/env bash
# -t decodes and checks the header's uncompressed size: it passes sound files and catches a
# truncated and a size-mangled one. -l shows codec, sizes and ratio per file and a total.
source "$(dirname "$0")/common.sh"

size() { wc -c <"$1" | tr -d ' '; }
le32() { # the 4 little-endian bytes of $1
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) \
        $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
: >empty.bin
for codec in $codecs; do
    for f in text.txt noise.bin empty.bin; do
        run -m "$codec" -o "$codec-$f.vdr" "$f"
        expect "$codec compress $f" 0
    done
    run -t -v "$codec-text.txt.vdr" "$codec-noise.bin.vdr" "$codec-empty.bin.vdr"
    expect "$codec -t of sound files" 0 "$codec-text.txt.vdr: OK"

    # Truncated: the stream ends early and decodes to fewer bytes than the header says.
    n=$(size "$codec-text.txt.vdr")
    head -c $((n / 2)) "$codec-text.txt.vdr" >"$codec-cut.vdr"
    run -t "$codec-cut.vdr"
    expect "$codec -t truncated" 1 "vandrel: $codec-cut.vdr: damaged data"
    # Size-mangled: a sound stream behind a header whose size is one too large.
    cp "$codec-text.txt.vdr" "$codec-size.vdr"
    le32 $(($(size text.txt) + 1)) | dd of="$codec-size.vdr" bs=1 seek=16 conv=notrunc status=none
    run -t "$codec-size.vdr"
    expect "$codec -t size-mangled" 1 "fewer bytes than its header says"
    # Decompressing either writes nothing.
    run -d -o "$codec-size.out" "$codec-size.vdr"
    expect "$codec -d size-mangled" 1 "damaged data"
    run -d -o "$codec-cut.out" "$codec-cut.vdr"
    expect "$codec -d truncated" 1 "damaged data"
    absent "$codec damaged" "$codec-size.out" "$codec-cut.out"
done

# A cut header and an unknown type byte.
head -c 12 j4r9-text.txt.vdr >header.vdr
{ printf '\177'; tail -c +2 j4r9-text.txt.vdr; } >type.vdr
run -t header.vdr
expect "-t cut header" 1 "damaged data"
run -t type.vdr
expect "-t unknown type" 1 "damaged data"

# -l figures: compressed size is the file's, uncompressed the decoded one's, ratio the space
# saved (as gzip shows it: negative when the file grew).
files=(j4r9-text.txt.vdr j4r9-noise.bin.vdr j4r9-empty.bin.vdr)
expected=$(
    for f in "${files[@]}"; do
        orig=${f#j4r9-}
        echo "j4r9 $(size "$f") $(size "${orig%.vdr}") $f"
    done | awk '
        function ratio(c, u) { return u == 0 ? "0.0%" : sprintf("%.1f%%", 100 * (u - c) / u) }
        { printf "%-5s %12d  %12d %6s  %s\n", $1, $2, $3, ratio($2, $3), $4; c += $2; u += $3 }
        END { printf "%-5s %12d  %12d %6s  (total, %d files)\n", "", c, u, ratio(c, u), NR }')
run -l "${files[@]}"
expect "-l" 0
[ "$(tail -n +2 "$scratch/.out")" = "$expected" ] ||
    fail "-l figures:"$'\n'"$(cat "$scratch/.out")"$'\n'"expected:"$'\n'"$expected"
head -1 "$scratch/.out" | grep -q "codec.*compressed.*uncompressed.*ratio.*name" ||
    fail "-l heading: $(head -1 "$scratch/.out")"
# From standard input, and with a failing file among the listed ones.
run_in j4r9-text.txt.vdr -l
[ "$(sed -n 2p "$scratch/.out" | awk '{print $2, $3, $5}')" = \
    "$(size j4r9-text.txt.vdr) $(size text.txt) (stdin)" ] || fail "-l of stdin: $(cat "$scratch/.out")"
run -l j4r9-text.txt.vdr text.txt
expect "-l with a plain file" 1 "vandrel: text.txt: not a compressed file"
grep -q "(total, 1 file)" "$scratch/.out" || fail "-l total after a failure: $(cat "$scratch/.out")"
run -l mo7k-text.txt.vdr
[ "$(sed -n 2p "$scratch/.out" | awk '{print $1}')" = mo7k ] || fail "-l codec mo7k"
# seq 100000: gzip's ratio column shows the space saved, and so does ours.
seq 100000 >seq.txt
run -m mo7k -c seq.txt
cp "$scratch/.out" seq.vdr
run -l seq.vdr
awk -v c="$(size seq.vdr)" -v u="$(size seq.txt)" 'NR == 2 {
    want = sprintf("%.1f%%", 100 * (u - c) / u); if ($4 != want) { print $4, want; exit 1 } }' \
    "$scratch/.out" || fail "-l ratio of seq: $(cat "$scratch/.out")"
# -v: codec, members, the mo7k parameters, and a word that there is no checksum.
run -l -v seq.vdr j4r9-text.txt.vdr
expect "-l -v" 0
sed -n 2p "$scratch/.out" | grep -Eq '^mo7k +1 +mask=0x[0-9a-f]+ bias=[0-3] variant=[01] lit=[0-3] match=[0-3] ' ||
    fail "-l -v mo7k row: $(cat "$scratch/.out")"
sed -n 3p "$scratch/.out" | grep -Eq '^j4r9 +1 +- ' || fail "-l -v j4r9 row: $(cat "$scratch/.out")"
grep -q "no checksum" "$scratch/.out" || fail "-l -v: no word about the checksum"

finish
