#!/usr/bin/env bash
# vandrel.exe under Wine: a file whose name lies outside the ANSI code page (Japanese and
# accented letters) round trips through the wide arguments and the wide file calls, binary
# data passes standard input and output unchanged, -l names the file, and a failure gives
# its message and exit status 1. Inputs over one member: the same members whatever -T says
# (threads of the system's own), joined and cat-ed files, trailing garbage.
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

# Several members: -T1 and -T3 write the same bytes, which decode to the input; incompressible
# data under j4r9 takes halved members.
{ seq 1 300000; head -c 2000000 /dev/urandom | od -An -tx2; } | head -c 9000001 >multi.txt
head -c 9000000 /dev/urandom >multi.bin
for c in "mo7k multi.txt" "j4r9 multi.bin"; do
    set -- $c
    w t1.vdr e.err -m "$1" -T1 -c "$2"
    w t3.vdr e.err -m "$1" -T3 -c "$2"
    cmp -s t1.vdr t3.vdr || fail "$c: -T1 and -T3 differ"
    [ "$(wc -c <t1.vdr)" -gt 4194304 ] || [ "$1" = mo7k ] || fail "$c: random data did not grow"
    w back.out e.err -dc t1.vdr
    cmp -s back.out "$2" || fail "$c: several members do not round trip: $(text e.err)"
done
# Joined: -c over two inputs, and cat of two compressed files; then trailing garbage.
w a.vdr e.err -m j4r9 -c "$name"
w b.vdr e.err -m mo7k -c multi.txt
w ab.vdr e.err -c "$name" multi.txt
cat a.vdr b.vdr >cat.vdr
for j in ab.vdr cat.vdr; do
    w j.out e.err -dc "$j"
    cat "$name" multi.txt | cmp -s - j.out || fail "joined $j: $(text e.err)"
done
{ cat cat.vdr; echo "not a member"; } >garbage.vdr
w g.out g.err -dc garbage.vdr
[ "$rc" -eq 2 ] && text g.err | grep -q "trailing garbage ignored" ||
    fail "trailing garbage: exit $rc, $(text g.err)"
cat "$name" multi.txt | cmp -s - g.out || fail "trailing garbage: data lost"

w m.out m.err -m j4r9 'ない-ü.txt'
[ "$rc" -eq 1 ] && text m.err | grep -q "vandrel: ない-ü.txt: not found" ||
    fail "missing file: exit $rc, $(text m.err)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
