#!/usr/bin/env bash
# The main job: set up what is missing, build, and run the command-line tool vandrel. With no
# arguments it runs a short demo on README.md (both codecs: compress, test, list, decompress,
# compare); with arguments it runs the tool with them, e.g. bash scripts/run.sh -l FILE.vdr
set -euo pipefail
here=$PWD
cd "$(dirname "$0")/.."
root=$PWD
# Build messages go to standard error so that the tool's own output stays clean.
scripts/setup.sh core >&2
cmake --preset release >/dev/null
cmake --build --preset release >&2
if [ $# -eq 0 ]; then
    exec scripts/demo.sh build/release
fi
cd "$here"
exec "$root/build/release/cli/vandrel" "$@"
