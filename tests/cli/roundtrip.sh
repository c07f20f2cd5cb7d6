#!/usr/bin/env bash
# Round trips through files and through pipes with each codec, the default codec, --rm, the
# kept-prefix and lead-in conversions and bare streams.
source "$(dirname "$0")/common.sh"

: >empty.bin
for codec in $codecs; do
    for f in text.txt noise.bin empty.bin; do
        cp "$f" "$codec-$f"
        run -m "$codec" "$codec-$f"
        expect "$codec compress $f" 0
        [ -f "$codec-$f" ] || fail "$codec compress $f: the input was not kept"
        [ "$(head -c 1 "$codec-$f.vdr" | od -An -tx1 | tr -d ' ')" = \
            "$([ "$codec" = j4r9 ] && echo 81 || echo 82)" ] ||
            fail "$codec compress $f: wrong type byte"
        mv "$codec-$f" "orig-$codec-$f"
        run -d "$codec-$f.vdr" # the codec comes from the header
        expect "$codec decompress $f" 0
        same "$codec file round trip of $f" "$f" "$codec-$f"
    done

    # Pipes: standard input to standard output both ways, and "-" named explicitly.
    timeout 60 "$VANDREL" -m "$codec" <text.txt | timeout 60 "$VANDREL" -d >piped.txt
    same "$codec pipe round trip" text.txt piped.txt
    timeout 60 "$VANDREL" -m "$codec" -c - <noise.bin | timeout 60 "$VANDREL" -dc - >piped.bin
    same "$codec pipe round trip with -" noise.bin piped.bin
    # Standard input to a named output, and -c over several files concatenates the results.
    run_in text.txt -m "$codec" -o "stdin-$codec.vdr"
    expect "$codec stdin to -o" 0
    timeout 60 "$VANDREL" -dc "stdin-$codec.vdr" "stdin-$codec.vdr" >twice.txt
    cat text.txt text.txt | cmp -s - twice.txt || fail "$codec -dc of two files"
done

# The default codec is mo7k.
cp text.txt default.txt
run default.txt
expect "default codec" 0
[ "$(head -c 1 default.txt.vdr | od -An -tx1 | tr -d ' ')" = 82 ] || fail "default is not mo7k"

# --rm removes the input after a checked success, and never with -c.
cp text.txt rm.txt
run -m j4r9 --rm rm.txt
expect "--rm" 0
absent "--rm compress" rm.txt
run -d --rm rm.txt.vdr
expect "--rm decompress" 0
absent "--rm decompress" rm.txt.vdr
same "--rm round trip" text.txt rm.txt
run -m j4r9 -c --rm rm.txt
expect "-c --rm" 0
[ -f rm.txt ] || fail "-c --rm removed its input"
# Compressing a file onto itself with --rm keeps the result.
cp text.txt self.txt
run -m j4r9 -f --rm -o self.txt self.txt
expect "onto itself with --rm" 0
run -dc self.txt
cmp -s "$scratch/.out" text.txt || fail "onto itself with --rm: result lost"

# The other conversions. A kept-prefix input: 6 kept bytes, the text, the length word 6.
{ printf 'KEEP:\n'; cat text.txt; printf '\006\000\000\000'; } >prefixed.bin
{ head -c 512 /dev/zero; cat prefixed.bin; } >leadin.bin
run -m none --kept-prefix -o stored.bin prefixed.bin
expect "--kept-prefix -m none" 0
same "--kept-prefix -m none keeps the input" prefixed.bin stored.bin
run -m none --drop-lead-in -o dropped.bin leadin.bin
expect "--drop-lead-in -m none" 0
same "--drop-lead-in -m none drops 512 bytes" prefixed.bin dropped.bin
for codec in $codecs; do
    for op in kept-prefix drop-lead-in; do
        input=$([ $op = kept-prefix ] && echo prefixed.bin || echo leadin.bin)
        run -m "$codec" "--$op" -o "$op-$codec.bin" "$input"
        expect "--$op -m $codec" 0
        [ "$(head -c 6 "$op-$codec.bin")" = "KEEP:" ] || fail "--$op -m $codec: prefix not kept"
        # Behind the prefix is a bare stream: -d decodes it only with -m.
        tail -c +7 "$op-$codec.bin" >"bare-$op-$codec"
        run -d -o "back-$op-$codec" "bare-$op-$codec"
        expect "bare stream without -m" 1 "not a compressed file"
        run -d -m "$codec" -o "back-$op-$codec" "bare-$op-$codec"
        expect "bare stream -m $codec" 0
        same "--$op -m $codec round trip" text.txt "back-$op-$codec"
    done
    # A bare stream longer than one read of the tool: noise behind an empty kept prefix.
    { cat noise.bin; printf '\000\000\000\000'; } >noise-prefixed.bin
    run -m "$codec" --kept-prefix -o "bare-noise-$codec" noise-prefixed.bin
    expect "--kept-prefix -m $codec on noise" 0
    run -d -m "$codec" -o "back-noise-$codec" "bare-noise-$codec"
    expect "long bare stream -m $codec" 0
    same "long bare stream -m $codec round trip" noise.bin "back-noise-$codec"
done
# An executable image: header words block offset 128 (A + B), data length, data offset 128,
# stack top, entry; the data block is the text. The result carries the stub's signature.
le32() { printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
{
    le32 128; le32 0; le32 0; le32 "$(wc -c <text.txt)"; le32 128; le32 4096; le32 0
    head -c 100 /dev/zero
    cat text.txt
} >image.bin
for codec in $codecs none; do
    run --image -m "$codec" -o "image-$codec.bin" image.bin
    expect "--image -m $codec" 0
    [ "$(head -c 16 "image-$codec.bin" | tail -c 8)" = PLOVEN00 ] || fail "--image -m $codec: no stub"
done
cmp -s <(tail -c +129 image-none.bin) text.txt || fail "--image -m none: data block not copied"
run --image -o bad-image.bin text.txt
expect "--image on text" 1 "not an executable image"
run -m none --kept-prefix -o short.bin empty.bin
expect "--kept-prefix on a file without a length word" 1 "malformed input"
absent "--kept-prefix malformed" short.bin

finish
