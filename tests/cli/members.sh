#!/usr/bin/env bash
# Inputs of any size: members against the library's own output (cmp_main), large files and
# pipes round trip in bounded memory, joined and cat-ed files, trailing garbage, and the
# strict checks of -t (a flipped fill bit, a member cut short).
# Usage: members.sh PATH_TO_VANDREL PATH_TO_CMP_MAIN_RUN [PEAK_LIMIT_KIB]
# (the sanitized build passes a higher limit: its shadow memory counts as resident)
CMP_MAIN=$(realpath "${2:?usage: $0 vandrel cmp_main_run}")
peak_limit=${3:-65536}
source "$(dirname "$0")/common.sh"
limit=4194280
selector() { [ "$1" = j4r9 ] && echo 1 || echo 2; }

# peak_kib CMD...: runs CMD, leaves its exit status in rc and its peak resident size (KiB)
# in peak.
peak_kib() {
    /usr/bin/time -f %M -o "$scratch/.rss" "$@"
    rc=$?
    peak=$(tail -n 1 "$scratch/.rss")
}

# expected_members FILE CODEC OUT: the members the rule gives, made by cmp_main alone: the
# next $limit bytes, halved until operation 5 fits. Each member also decodes alone through
# cmp_main (operation 3) to its slice.
expected_members() {
    local file=$1 codec=$2 out=$3 size at=0 take status
    size=$(wc -c <"$file")
    : >"$out"
    while [ "$at" -lt "$size" ] || [ ! -s "$out" ]; do
        take=$((size - at < limit ? size - at : limit))
        while :; do
            tail -c +$((at + 1)) "$file" | head -c "$take" >slice.bin
            "$CMP_MAIN" slice.bin member.vdr "$(selector "$codec")" 5
            status=$?
            [ "$status" -eq 0 ] && break
            [ "$status" -eq 3 ] && [ "$take" -gt 1 ] || { fail "cmp_main status $status"; return; }
            take=$((take / 2))
        done
        "$CMP_MAIN" member.vdr member.out 0 3 || fail "member at $at: cmp_main -d failed"
        cmp -s member.out slice.bin || fail "$codec member at $at does not decode alone"
        cat member.vdr >>"$out"
        at=$((at + take))
        [ "$size" -eq 0 ] && break
    done
}

# One member: byte-identical to cmp_main's output, up to exactly the limit.
head -c "$limit" /dev/urandom | od -An -tx1 | head -c "$limit" >limit.txt
: >empty.bin
for codec in $codecs; do
    for f in text.txt noise.bin empty.bin limit.txt; do
        "$CMP_MAIN" "$f" lib.vdr "$(selector "$codec")" 5 || fail "cmp_main $codec $f"
        run -m "$codec" -c "$f"
        expect "$codec one member $f" 0
        cmp -s "$scratch/.out" lib.vdr || fail "$codec $f: the tool's file is not cmp_main's"
    done
done

# Several members: each is cmp_main's file of its slice, whatever -T says; incompressible
# data halves its members under j4r9 (random bytes take 9 bits each there).
{ seq 1 400000; head -c 3000000 /dev/urandom | od -An -tx2; } | head -c 9000001 >multi.txt
head -c 9000000 /dev/urandom >multi.bin
for case in "mo7k multi.txt" "j4r9 multi.txt" "j4r9 multi.bin"; do
    set -- $case
    expected_members "$2" "$1" expected.vdr
    for t in 1 3; do
        run -m "$1" -T "$t" -c "$2"
        expect "$case -T$t" 0
        cmp -s "$scratch/.out" expected.vdr || fail "$case -T$t: members are not cmp_main's"
    done
    run -d -c expected.vdr
    expect "$case decoding" 0
    cmp -s "$scratch/.out" "$2" || fail "$case: round trip differs"
done
[ "$(wc -c <expected.vdr)" -gt 9000000 ] || fail "random j4r9 data did not grow"

# 100 MB from a file and 20 MB through a pipe, in bounded memory both ways.
seq 1 12000000 | head -c 100000000 >big.txt
peak_kib "$VANDREL" -T2 big.txt
[ "$rc" -eq 0 ] || fail "100 MB compress: exit $rc"
[ "$peak" -lt "$peak_limit" ] || fail "100 MB compress with -T2: peak $peak KiB"
mv big.txt big.orig
peak_kib "$VANDREL" -d big.txt.vdr
[ "$rc" -eq 0 ] || fail "100 MB decompress: exit $rc"
[ "$peak" -lt "$peak_limit" ] || fail "100 MB decompress: peak $peak KiB"
cmp -s big.orig big.txt || fail "100 MB round trip differs"
rm -f big.orig big.txt big.txt.vdr
head -c 20000000 /dev/urandom | od -An -tx1 | head -c 20000000 >pipe.src
peak_kib bash -c "cat pipe.src | '$VANDREL' -T2 | '$VANDREL' -d >pipe.out"
[ "$rc" -eq 0 ] || fail "20 MB pipe: exit $rc"
cmp -s pipe.src pipe.out || fail "20 MB pipe round trip differs"
# (time reports the largest of the shell's children)
[ "$peak" -lt "$peak_limit" ] || fail "20 MB pipe: peak $peak KiB"

# Joined files: -c over several inputs, and cat of compressed files, of either codec.
run -m j4r9 -o a.vdr text.txt
run -m mo7k -o b.vdr multi.txt
run -c -m mo7k text.txt multi.txt
cp "$scratch/.out" ab.vdr
for joined in ab.vdr cat.vdr; do
    [ "$joined" = cat.vdr ] && cat a.vdr b.vdr >cat.vdr
    run -dc "$joined"
    expect "joined $joined" 0
    cat text.txt multi.txt | cmp -s - "$scratch/.out" || fail "joined $joined: wrong output"
    run -t "$joined"
    expect "-t joined $joined" 0
done
run_in cat.vdr -d
cat text.txt multi.txt | cmp -s - "$scratch/.out" || fail "joined through standard input"
# -l: the decoded size of all members; -v: their number (1 + 3), and both codecs.
run -l -v cat.vdr
expect "-l -v joined" 0
[ "$(sed -n 2p "$scratch/.out" | awk '{print $1, $2, $(NF - 3), $(NF - 2)}')" = \
    "both 4 $(wc -c <cat.vdr) $(cat text.txt multi.txt | wc -c)" ] ||
    fail "-l -v joined: $(cat "$scratch/.out")"

# Trailing garbage: a warning and exit status 2, the data before it written.
for garbage in zeros text; do
    cp ab.vdr "garbage-$garbage.vdr"
    if [ "$garbage" = zeros ]; then head -c 1000 /dev/zero; else echo "not a member"; fi \
        >>"garbage-$garbage.vdr"
    run -dc "garbage-$garbage.vdr"
    expect "trailing $garbage" 2 "vandrel: garbage-$garbage.vdr: trailing garbage ignored"
    cat text.txt multi.txt | cmp -s - "$scratch/.out" || fail "trailing $garbage: data lost"
    run -t "garbage-$garbage.vdr"
    expect "-t trailing $garbage" 2 "trailing garbage ignored"
done

# Strict checks. A flipped fill bit (the last bit of "abc"'s streams is fill in both codecs;
# cmp_main still decodes it) and members cut short, alone and inside a joined file.
printf abc >abc.txt
for codec in $codecs; do
    run -m "$codec" -o "abc-$codec.vdr" abc.txt
    n=$(wc -c <"abc-$codec.vdr")
    last=$(tail -c 1 "abc-$codec.vdr" | od -An -tu1 | tr -d ' ')
    { head -c $((n - 1)) "abc-$codec.vdr"; printf "\\$(printf %03o $((last ^ 1)))"; } >flip.vdr
    "$CMP_MAIN" flip.vdr flip.out 0 3
    cmp -s flip.out abc.txt || fail "$codec fixture: the flipped bit is not fill"
    run -t flip.vdr
    expect "$codec -t flipped fill bit" 1 "vandrel: flip.vdr: damaged data"
    run -d -o flip.txt flip.vdr
    expect "$codec -d flipped fill bit" 1 "damaged data"
    absent "$codec -d flipped fill bit" flip.txt

    run -m "$codec" -o "two-$codec.vdr" multi.txt
    n=$(wc -c <"two-$codec.vdr")
    head -c $((n - 1)) "two-$codec.vdr" >cut.vdr
    run -t cut.vdr
    expect "$codec -t last member cut short" 1 "damaged data"
    { head -c $(($(wc -c <"abc-$codec.vdr") - 1)) "abc-$codec.vdr"; cat "two-$codec.vdr"; } >cut.vdr
    run -t cut.vdr
    expect "$codec -t first member cut short" 1 "damaged data"
done

finish
