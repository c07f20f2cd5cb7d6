#!/usr/bin/env bash
# The main job: set up what is missing, build, and run the command-line tool vandrel. With
# arguments it runs the tool with them (bash scripts/run.sh -l FILE.vdr). With none it does
# what the tool does with none, compress standard input to standard output
# (cat FILE | bash scripts/run.sh > FILE.vdr), unless standard input is a terminal: then it
# runs a short demo on README.md instead (both codecs: compress, test, list, decompress,
# compare).
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
root=$PWD
# Set-up and build talk on standard error and never read standard input, so that the tool
# alone sees standard input and writes standard output.
scripts/setup.sh core </dev/null >&2
cmake --preset release </dev/null >/dev/null
cmake --build --preset release </dev/null >&2
if [ $# -eq 0 ] && [ -t 0 ]; then
    exec scripts/demo.sh build/release
fi
cd "$here"
exec "$root/build/release/cli/vandrel" "$@"
