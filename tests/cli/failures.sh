#!/usr/bin/env bash
# Each failure kind: its one-line message naming the file, exit status 1, no output left
# behind; warnings (skipped inputs) exit with 2; a failing file among several does not stop
# the others; an existing output is kept unless -f.
source "$(dirname "$0")/common.sh"

run -m j4r9 text.txt
expect "compress" 0
cp text.txt.vdr good.vdr
printf 'plain words, no header' >plain.vdr
head -c 1000 good.vdr >cut.vdr
mkdir adir

# Refusal to overwrite: the old content stays; -f replaces it.
echo "old content" >keep.txt.vdr
cp keep.txt.vdr keep.before
cp text.txt keep.txt
run -m j4r9 keep.txt
expect "existing output" 1 "vandrel: keep.txt: output keep.txt.vdr exists"
same "existing output untouched" keep.before keep.txt.vdr
run -m j4r9 -o keep.txt.vdr text.txt
expect "existing -o output" 1 "exists"
same "existing -o output untouched" keep.before keep.txt.vdr
run -m j4r9 -f keep.txt
expect "existing output with -f" 0
run -dc keep.txt.vdr
cmp -s "$scratch/.out" text.txt || fail "-f did not replace the output"

# Failure kinds: arguments | expected message. Each exits 1 and creates no output.
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run $args
    expect "$args" 1 "$message"
    [ "$(echo "$err" | wc -l)" -eq 1 ] || fail "$args: more than one line: $err"
done <<'CASES'
-m j4r9 missing.txt|vandrel: missing.txt: not found
-d plain.vdr|vandrel: plain.vdr: not a compressed file
-t plain.vdr|vandrel: plain.vdr: not a compressed file
-l plain.vdr|vandrel: plain.vdr: not a compressed file
-d cut.vdr|vandrel: cut.vdr: damaged data
CASES
# Usage errors: the cause, then a pointer to --help.
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086
    run $args
    expect "$args" 1 "$message"
    [[ "$err" == *"Try 'vandrel --help'"* ]] || fail "$args: no pointer to --help"
done <<'CASES'
-m zip text.txt|vandrel: unknown codec 'zip'
-m none text.txt|needs a codec
--frobnicate|vandrel: unknown option '--frobnicate'
-o x.vdr text.txt noise.bin|-o takes a single input file
CASES
absent "failed runs" missing.txt.vdr plain cut x.vdr

# Permission denied, for an input and for an output directory: as an unprivileged user when
# running as root (root passes every permission check), else through the modes alone.
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
mkdir locked open
cp text.txt locked/in.txt
cp text.txt open/secret.txt
chmod 600 open/secret.txt
chmod 555 locked
cp "$VANDREL" "$scratch/vandrel" # the build tree may be closed to the unprivileged user
run_as() {
    timeout 60 "${as_user[@]}" "$scratch/vandrel" "$@" </dev/null >"$scratch/.out" 2>"$scratch/.err"
    rc=$?
    err=$(cat "$scratch/.err")
}
if [ "$(id -u)" -ne 0 ]; then chmod 000 open/secret.txt; fi
run_as -m j4r9 -c open/secret.txt
expect "unreadable input" 1 "vandrel: open/secret.txt: permission denied"
run_as -m j4r9 locked/in.txt
expect "unwritable directory" 1 "vandrel: locked/in.txt: cannot write locked/in.txt.vdr: permission denied"
absent "unwritable directory" locked/in.txt.vdr
[ -z "$(ls locked | grep -v '^in.txt$')" ] || fail "unwritable directory: left $(ls locked)"
chmod 755 locked

# Warnings only: skipped inputs exit 2; -q silences the message, not the status.
run -m j4r9 adir
expect "directory" 2 "vandrel: adir: is a directory, skipped"
run -q -m j4r9 adir
expect "directory with -q" 2
[ -z "$err" ] || fail "-q printed: $err"
run -m j4r9 /dev/null
expect "device" 2 "not a regular file, skipped"
run -m j4r9 good.vdr
expect "already compressed" 2 "already has the .vdr suffix"
run -d text.txt
expect "unknown suffix" 2 "unknown suffix"

# Several files, one failing: the others are still done and the status is 1.
cp text.txt one.txt
cp noise.bin two.bin
run -m j4r9 one.txt missing.txt two.bin
expect "several files, one missing" 1 "vandrel: missing.txt: not found"
[ -f one.txt.vdr ] && [ -f two.bin.vdr ] || fail "several files: the good ones were not done"
run -t good.vdr cut.vdr keep.txt.vdr
expect "testing several, one damaged" 1 "vandrel: cut.vdr: damaged data"
[ "$(echo "$err" | wc -l)" -eq 1 ] || fail "testing several: $err"
# A failure outranks a warning.
run -m j4r9 adir missing.txt
expect "warning and failure" 1

# Compressed data and terminals: refused unless forced (needs a pseudo-terminal).
if command -v script >/dev/null && script -qec true /dev/null >/dev/null 2>&1 </dev/null; then
    timeout 60 script -qec "'$VANDREL' -m j4r9 - <text.txt" /dev/null >tty.log 2>&1 </dev/null
    grep -q "not written to a terminal" tty.log || fail "compressed data written to a terminal"
fi

finish
