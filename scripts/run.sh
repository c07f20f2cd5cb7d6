#!/usr/bin/env bash
# The main job: set up what is missing, build, and run a short compress/decompress demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh core
cmake --preset release >/dev/null
cmake --build --preset release
scripts/demo.sh build/release
