#!/usr/bin/env bash
# The benchmark, in one command: installs what it needs, builds the two bench programs (the
# library as shipped and its plain-scan build) in build/bench, builds the corpus and runs
# bench/run.py, which prints the table and writes bench/results/{results.md,chart.png}. The
# worst-case set (bench/make_worst_cases.py) is built and timed beside the corpus.
# Usage: bash bench/run.sh [--quick] [run.py options]
# Not part of the tests: nothing here fails on a time, only on a wrong result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh core bench
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF >/dev/null
cmake --build build/bench --target bench_programs
bash bench/make_corpus.sh build/bench/corpus >/dev/null
/usr/bin/python3 bench/make_worst_cases.py build/bench/worst
/usr/bin/python3 bench/run.py --bench-dir build/bench/bench --corpus build/bench/corpus \
    --worst build/bench/worst --out bench/results --work build/bench/work "$@"
