#!/usr/bin/env bash
# A short demo of the command-line tool on a sample file: compress it with both codecs,
# test and list the results, decompress them and compare with the original.
# Usage: scripts/demo.sh BUILD_DIR [FILE]
set -euo pipefail
build=${1:-build/release}
sample=${2:-README.md}
tool=$(realpath "$build/cli/vandrel")
name=$(basename "$sample")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for codec in j4r9 mo7k; do
    mkdir "$work/$codec"
    cp "$sample" "$work/$codec/$name"
done
cd "$work"
show() { # prints the command as typed, then runs it
    echo "\$ vandrel $*"
    "$tool" "$@" 2>&1
}
for codec in j4r9 mo7k; do show -v -m "$codec" "$codec/$name"; done
show -t -v "j4r9/$name.vdr" "mo7k/$name.vdr"
show -l "j4r9/$name.vdr" "mo7k/$name.vdr"
for codec in j4r9 mo7k; do
    mv "$codec/$name" "$codec/$name.orig"
    show -d "$codec/$name.vdr"
    if cmp -s "$codec/$name" "$codec/$name.orig"; then
        echo "$codec: round trip identical"
    else
        echo "$codec: round trip DIFFERS"
        exit 1
    fi
done
