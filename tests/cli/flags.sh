#!/usr/bin/env bash
# The usual compressor flags as scripts use them: levels, -k, -T, -o -, -r, FIFOs and
# process substitution as inputs, symbolic links refused without -f, the overwrite question
# on a terminal, -dcf passing plain data through, --no-progress; and file metadata: mode,
# times and (as root) owner carried over in both directions.
source "$(dirname "$0")/common.sh"

# Levels and the other accepted flags: levels 1 to 6 write the same bytes; -9 (--best) its
# own, never more, which decompress to the input.
run -m j4r9 -c text.txt
cp "$scratch/.out" plain.vdr
for flags in -1 -6 --fast -k -T0 -T1 -T3 --no-progress "-6 -T 2 -k"; do
    # shellcheck disable=SC2086
    run -m j4r9 -c $flags text.txt
    expect "flag $flags" 0
    cmp -s "$scratch/.out" plain.vdr || fail "flag $flags: different bytes"
done
run -m j4r9 -c -9 text.txt
expect "flag -9" 0
cp "$scratch/.out" best.vdr
[ "$(wc -c <best.vdr)" -le "$(wc -c <plain.vdr)" ] || fail "-9: larger than the default level"
for flags in --best "-9 -T 2 -k"; do
    # shellcheck disable=SC2086
    run -m j4r9 -c $flags text.txt
    expect "flag $flags" 0
    cmp -s "$scratch/.out" best.vdr || fail "flag $flags: not the bytes of -9"
done
run -dc best.vdr
expect "-9 decompressed" 0
cmp -s "$scratch/.out" text.txt || fail "-9: does not decompress to the input"
run -T x text.txt
expect "-T x" 1 "-T needs a number"

# -o - is standard output; no file named "-" appears.
run -m j4r9 -o - text.txt
expect "-o -" 0
cmp -s "$scratch/.out" plain.vdr || fail "-o -: not the compressed file on standard output"
absent "-o -" ./-

# A FIFO and a process substitution are read as streams.
mkfifo in.fifo
(cat text.txt >in.fifo &)
run -m j4r9 -c in.fifo
expect "FIFO input" 0
cmp -s "$scratch/.out" plain.vdr || fail "FIFO input: wrong result"
timeout 60 "$VANDREL" -m j4r9 -c <(cat text.txt) >subst.vdr 2>subst.err
same "process substitution input" plain.vdr subst.vdr
timeout 60 "$VANDREL" -dc <(cat plain.vdr) >subst.txt 2>subst.err
same "process substitution, decompressing" text.txt subst.txt

# A symbolic link as input: refused without -f; with -f followed, and --rm removes the link
# only, never its target.
cp text.txt target.txt
ln -s target.txt link.txt
run -m j4r9 link.txt
expect "symbolic link input" 1 "vandrel: link.txt: is a symbolic link"
absent "symbolic link input" link.txt.vdr
run -m j4r9 -f --rm link.txt
expect "symbolic link input with -f" 0
same "symbolic link with -f" plain.vdr link.txt.vdr
[ -f target.txt ] && [ ! -e link.txt ] || fail "--rm on a link: $(ls -l link.txt target.txt 2>&1)"

# -r: compresses the regular files of a tree, skipping .vdr files and links; -d -r takes only
# the .vdr files.
mkdir -p tree/sub
cp text.txt tree/a.txt
cp noise.bin tree/sub/b.bin
cp plain.vdr tree/sub/old.vdr
ln -s ../text.txt tree/link.txt
run -m j4r9 -r tree
expect "-r" 0
[ -f tree/a.txt.vdr ] && [ -f tree/sub/b.bin.vdr ] || fail "-r: $(find tree | sort | tr '\n' ' ')"
absent "-r skips" tree/sub/old.vdr.vdr tree/link.txt.vdr
rm tree/a.txt tree/sub/b.bin
run -d -r tree
expect "-d -r" 0
same "-d -r a" text.txt tree/a.txt
same "-d -r b" noise.bin tree/sub/b.bin
[ "$(find tree -type f | wc -l)" -eq 6 ] || fail "-d -r made extra files: $(find tree | sort)"
run -r -o x.vdr tree
expect "-r with -o" 1 "-o cannot be used with -r"

# -dcf passes data without a header through unchanged (as zcat -f does); the compressed
# files among the inputs are decoded.
run -dcf text.txt plain.vdr noise.bin
expect "-dcf" 0
cat text.txt text.txt noise.bin | cmp -s - "$scratch/.out" || fail "-dcf: wrong output"
run_in text.txt -df
expect "-df from standard input" 0
cmp -s "$scratch/.out" text.txt || fail "-df from standard input: not passed through"
run -dc text.txt
expect "-dc of plain data" 1 "not a compressed file"

# Metadata: a private file stays private both ways, with its times (and owner as root).
cp text.txt meta.txt
chmod 600 meta.txt
touch -d '2001-02-03 04:05:06.5' meta.txt
atime=$(stat -c %X meta.txt) # reading meta.txt changes it
owner_set=0
if [ "$(id -u)" -eq 0 ]; then
    chown 65534:65534 meta.txt
    owner_set=1
fi
run -m j4r9 meta.txt
expect "metadata compress" 0
mv meta.txt meta.orig
run -d meta.txt.vdr
expect "metadata decompress" 0
for f in meta.txt.vdr meta.txt; do
    [ "$(stat -c %a "$f")" = 600 ] || fail "$f: mode $(stat -c %a "$f"), expected 600"
    [ "$(stat -c %y "$f")" = "$(stat -c %y meta.orig)" ] ||
        fail "$f: mtime $(stat -c %y "$f"), expected $(stat -c %y meta.orig)"
    if [ "$owner_set" -eq 1 ]; then
        [ "$(stat -c %u:%g "$f")" = 65534:65534 ] || fail "$f: owner $(stat -c %u:%g "$f")"
    fi
done
# (the .vdr's access time changed when it was read again)
[ "$(stat -c %X meta.txt)" = "$atime" ] || fail "meta.txt: atime not kept"
# The result of standard input gets a new file's mode; -c output has nothing to keep.
run_in text.txt -m j4r9 -o fresh.vdr
[ "$(stat -c %a fresh.vdr)" = "$(printf '%o' $((0666 & ~$(umask))))" ] ||
    fail "stdin to -o: mode $(stat -c %a fresh.vdr)"

# A name as long as the file system allows for the output (255 bytes): the temporary file's
# name does not grow with it.
long=$(printf 'n%.0s' $(seq 251))
cp text.txt "$long"
run -m j4r9 "$long"
expect "255-byte output name" 0
same "255-byte output name" plain.vdr "$long.vdr"

# The terminal: compressed data is not written to it; an existing output asks first, and
# "n" keeps it (a warning), "y" replaces it. Needs a pseudo-terminal (script).
if command -v script >/dev/null && script -qec true /dev/null >/dev/null 2>&1 </dev/null; then
    echo "old" >ask.txt.vdr
    cp text.txt ask.txt
    echo n | timeout 60 script -qec "'$VANDREL' -m j4r9 ask.txt; echo rc=\$?" /dev/null >ask.log 2>&1
    grep -q "ask.txt.vdr already exists; overwrite (y/n)?" ask.log || fail "no question: $(cat ask.log)"
    grep -q "rc=2" ask.log || fail "answer n: $(cat ask.log)"
    [ "$(cat ask.txt.vdr)" = old ] || fail "answer n replaced the file"
    echo y | timeout 60 script -qec "'$VANDREL' -m j4r9 ask.txt; echo rc=\$?" /dev/null >ask.log 2>&1
    grep -q "rc=0" ask.log || fail "answer y: $(cat ask.log)"
    same "answer y" plain.vdr ask.txt.vdr
    # The progress line: shown on a terminal for an input that takes more than a second,
    # erased at the end; not with --no-progress or -q.
    slow="{ head -c 3000000 /dev/zero; sleep 1.3; head -c 3000000 /dev/zero; }"
    for flags in "" --no-progress -q; do
        timeout 60 script -qec "$slow | '$VANDREL' $flags -T1 -m j4r9 -c >/dev/null" /dev/null \
            </dev/null >progress.log 2>&1
        if [ -z "$flags" ]; then
            grep -q "MiB/s" progress.log || fail "no progress line: $(od -c progress.log | head)"
            grep -q $'\033\[K' progress.log || fail "progress line not erased"
        else
            ! grep -q "MiB/s" progress.log || fail "progress line with $flags"
        fi
    done
fi
# Never when standard error is not a terminal.
{ head -c 3000000 /dev/zero; sleep 1.3; head -c 3000000 /dev/zero; } |
    timeout 60 "$VANDREL" -T1 -m j4r9 -c >/dev/null 2>progress.err
[ ! -s progress.err ] || fail "progress line in a file: $(cat progress.err)"

# A closed pipe on standard output: the status of SIGPIPE (141).
head -c 20000000 /dev/zero | timeout 60 "$VANDREL" -T1 -m j4r9 -c 2>/dev/null | head -c 1 >/dev/null
[ "${PIPESTATUS[1]}" -eq 141 ] || fail "SIGPIPE: exit status ${PIPESTATUS[1]}"

# Signals remove the temporary file and exit with 128 + the signal: the tool waits in the
# middle of its output for more input when the signal comes.
set -m # job control: background jobs receive SIGINT like foreground ones
for sig in INT TERM HUP PIPE; do
    mkdir "sig-$sig"
    mkfifo "sig-$sig/in"
    (head -c 5000000 /dev/zero; sleep 20) >"sig-$sig/in" &
    feeder=$!
    "$VANDREL" -T1 -m j4r9 -o "sig-$sig/out.vdr" "sig-$sig/in" 2>/dev/null &
    tool=$!
    sleep 1 # the first member is written by now; the tool waits for the rest
    kill -"$sig" "$tool"
    wait "$tool"
    rc=$?
    kill "$feeder" 2>/dev/null
    wait "$feeder" 2>/dev/null
    want=$((128 + $(kill -l "$sig")))
    [ "$rc" -eq "$want" ] || fail "SIG$sig: exit status $rc, expected $want"
    [ "$(ls "sig-$sig")" = in ] || fail "SIG$sig left: $(ls -a "sig-$sig")"
done
set +m

finish
