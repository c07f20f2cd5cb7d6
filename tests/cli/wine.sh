#!/usr/bin/env bash
# vandrel.exe under Wine: a file whose name lies outside the ANSI code page (Japanese and
# accented letters) round trips through the wide arguments and the wide file calls, binary
# data passes standard input and output unchanged, -l names the file, and a failure gives
# its message and exit status 1.
# Usage: wine.sh SOURCE_DIR WORK_DIR VANDREL_EXE WINEPREFIX
set -u
src=$(realpath "$1") work=$2 exe=$(realpath "$3") prefix=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$exe" vandrel.exe
name='データ-üé.txt'
seq 1 3000 | sed 's/$/ 行のテキスト/' >"$name"
head -c 50000 /dev/urandom >noise.bin

source "$src/scripts/wine_session.sh"
trap wine_session_stop EXIT
wine_session_start "$prefix" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# w OUT ERR ARGS...: vandrel.exe with standard output to OUT and messages to ERR (files, never
# pipes); sets rc.
w() {
    local out=$1 err=$2
    shift 2
    timeout -k 5 120 wine ./vandrel.exe "$@" </dev/null >"$out" 2>"$err"
    rc=$?
}
text() { tr -d '\r' <"$1"; }

codecs="j4r9 mo7k"

for codec in $codecs; do
    cp "$name" "$codec-$name"
    w c.out c.err -m "$codec" "$codec-$name"
    [ "$rc" -eq 0 ] && [ -f "$codec-$name.vdr" ] ||
        fail "$codec: compressing '$codec-$name': exit $rc, $(text c.err)"
    mv "$codec-$name" "$codec-$name.orig"
    w d.out d.err -d "$codec-$name.vdr"
    [ "$rc" -eq 0 ] || fail "$codec: decompressing: exit $rc, $(text d.err)"
    cmp -s "$name" "$codec-$name" || fail "$codec: round trip of '$name' differs"
    w l.out l.err -l "$codec-$name.vdr"
    text l.out | grep -q "^$codec .*$codec-$name.vdr\$" || fail "$codec: -l: $(text l.out)"

    # Standard output and input carry the bytes as they are (no text-mode translation).
    w "$codec-noise.vdr" e.err -m "$codec" -c noise.bin
    timeout -k 5 120 wine ./vandrel.exe -d <"$codec-noise.vdr" >"$codec-noise.out" 2>e.err
    cmp -s noise.bin "$codec-noise.out" || fail "$codec: noise through standard input and output"
done

w m.out m.err -m j4r9 'ない-ü.txt'
[ "$rc" -eq 1 ] && text m.err | grep -q "vandrel: ない-ü.txt: not found" ||
    fail "missing file: exit $rc, $(text m.err)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
