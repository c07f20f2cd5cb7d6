#!/usr/bin/env bash
# Output appears whole or not at all: a full file system or a read-only one leaves no file,
# no temporary file and an existing output untouched; a full standard output is a failure.
source "$(dirname "$0")/common.sh"

timeout 60 "$VANDREL" -m j4r9 -c noise.bin >/dev/full 2>full.err
rc=$?
err=$(cat full.err)
expect "-c to a full device" 1 "no space left on the device"

# An output that is not a regular file (here a FIFO) is written into, not renamed over.
mkfifo pipe.vdr
timeout 60 cat pipe.vdr >from-pipe.vdr &
reader=$!
run -f -m j4r9 -o pipe.vdr text.txt
expect "-o onto a FIFO" 0
wait "$reader"
[ -p pipe.vdr ] || fail "-o onto a FIFO replaced it"
run -dc from-pipe.vdr
cmp -s "$scratch/.out" text.txt || fail "-o onto a FIFO: data lost"

# An output that is a symbolic link: its target is replaced, the link stays.
echo "old" >target.vdr
ln -s target.vdr link.vdr
run -f -m j4r9 -o link.vdr text.txt
expect "-o onto a link" 0
[ -L link.vdr ] || fail "-o onto a link replaced the link"
run -dc target.vdr
cmp -s "$scratch/.out" text.txt || fail "-o onto a link: target not written"

mkdir mnt
if ! mount -t tmpfs -o size=64k tmpfs mnt 2>/dev/null; then
    echo "SKIP: no tmpfs can be mounted here; full file system cases not run"
    finish
fi
cleanup_hooks+=("umount '$scratch/mnt'")

run -m j4r9 -o mnt/new.vdr noise.bin # 100 kB of noise does not fit 64 kB
expect "full file system" 1 "vandrel: noise.bin: cannot write mnt/new.vdr: no space left on the device"
echo "old content" >mnt/old.vdr
run -f -m j4r9 -o mnt/old.vdr noise.bin
expect "full file system, replacing" 1 "no space left"
[ "$(cat mnt/old.vdr)" = "old content" ] || fail "full file system: existing output changed"
[ "$(ls -A mnt)" = old.vdr ] || fail "full file system: left $(ls -A mnt)"
# Several files: the one that fits is written, the other leaves nothing behind.
rm mnt/old.vdr
head -c 2000 text.txt >mnt/small.txt
head -c 30000 noise.bin >mnt/noise.bin # its result does not fit the space left
run -m j4r9 mnt/small.txt mnt/noise.bin
expect "several files on a full file system" 1 "vandrel: mnt/noise.bin: cannot write"
[ "$(ls -A mnt | tr '\n' ' ')" = "noise.bin small.txt small.txt.vdr " ] ||
    fail "several files on a full file system: left $(ls -A mnt)"
echo "old content" >mnt/old.vdr

mount -o remount,ro mnt
run -f -m j4r9 -o mnt/old.vdr text.txt
expect "read-only file system" 1 "read-only file system"
[ "$(cat mnt/old.vdr)" = "old content" ] || fail "read-only file system: existing output changed"

finish
