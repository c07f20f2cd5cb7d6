#!/usr/bin/env bash
# Sets up what is missing, builds everything and runs every test. The one test command.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh core

# Unit and integration tests, natively and under AddressSanitizer + UBSan.
cmake --workflow --preset release
cmake --workflow --preset asan

echo "all tests passed"
