#!/usr/bin/env bash
# How many single-bit flips in a compressed file `vandrel -t` catches: FLIPS flips at
# positions drawn by a fixed seed, each in a copy of the file, over the whole file and over
# the stream alone (behind the 20-byte header). A flip that is not caught either decodes to
# the same bytes (harmless) or to other bytes of the right length (unseen damage: the format
# holds no checksum).
# Usage: bench/bit_flips.sh VANDREL INPUT [CODEC] [FLIPS]
set -euo pipefail
vandrel=$(realpath "$1") input=$(realpath "$2") codec=${3:-mo7k} flips=${4:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$vandrel" -m "$codec" -c "$input" >orig.vdr
size=$(wc -c <orig.vdr)
for region in file stream; do
    caught=0 same=0 wrong=0
    RANDOM=1
    for _ in $(seq "$flips"); do
        first=0
        [ "$region" = stream ] && first=20
        pos=$((first + (RANDOM * 32768 + RANDOM) % (size - first)))
        bit=$((RANDOM % 8))
        cp orig.vdr flip.vdr
        byte=$(od -An -tu1 -j "$pos" -N1 orig.vdr | tr -d ' ')
        printf "\\$(printf %03o $((byte ^ (1 << bit))))" |
            dd of=flip.vdr bs=1 seek="$pos" conv=notrunc status=none
        if ! "$vandrel" -t flip.vdr 2>/dev/null; then
            caught=$((caught + 1))
        elif "$vandrel" -dc flip.vdr 2>/dev/null | cmp -s - "$input"; then
            same=$((same + 1))
        else
            wrong=$((wrong + 1))
        fi
    done
    echo "$codec, $flips flips in the $region ($size bytes): caught $caught," \
        "decoded to the same bytes $same, to other bytes unseen $wrong"
done
