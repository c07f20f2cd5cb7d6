#!/usr/bin/env bash
# Sets up what is missing, builds everything and runs every test. The one test command.
set -euo pipefail
cd "$(dirname "$0")/.."

# Every package the steps below need, installed up front in one go (or, without root and
# sudo, the one list of commands to run as root).
scripts/setup.sh core windows fuzz python

# Unit and integration tests, natively and under AddressSanitizer + UBSan.
cmake --workflow --preset release
cmake --workflow --preset asan
# Conversions from many threads at once, under ThreadSanitizer.
cmake --workflow --preset tsan

# The Python module, installed with pip into a fresh virtual environment and tested there.
scripts/python_test.sh

# The Windows build: vandrel1.dll, vandrel1.exe and the tool cross-built with mingw-w64 and
# checked under Wine and Xvfb.
cmake --workflow --preset mingw

# Each libFuzzer target for a bounded time (about a minute each) under ASan + UBSan.
cmake --workflow --preset fuzz
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

echo "all tests passed"
