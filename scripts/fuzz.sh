#!/usr/bin/env bash
# Runs every libFuzzer target built in the fuzz preset for a bounded time under ASan and
# UBSan, starting from the seeds (fuzz/make_seeds.sh) and the kept crash inputs
# (fuzz/regressions/<target>/), and prints a table of executions. A crash, a sanitizer report
# or a failed check fails the run; the input is kept beside the log.
# Usage: scripts/fuzz.sh [seconds per target, default 60]   (build first: the fuzz preset)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-60}}
build=build/fuzz
work=$build/fuzz-run
rm -rf "$work/seeds"
fuzz/make_seeds.sh "$work/seeds"

# Target, and its longest input: the encoders' plain scan is quadratic in the input, so the
# targets that compress get shorter inputs to keep the run rate up.
targets=(j4r9_decode:4096 mo7k_decode:4096 convert:2048 round_trip:2048 match_finder:4096
    members:4096)

failed=0
passed=0
failures=0
printf '%-14s %8s %12s %10s  %s\n' target seconds executions corpus result
for entry in "${targets[@]}"; do
    t=${entry%%:*}
    max_len=${entry#*:}
    bin=$build/fuzz/fuzz_$t
    [ -x "$bin" ] || continue
    corpus=$work/corpus/$t
    mkdir -p "$corpus"
    dirs=("$corpus" "$work/seeds/$t")
    [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
    log=$work/$t.log
    result=clean
    if ! ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$bin" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len="$max_len" \
        -print_final_stats=1 -artifact_prefix="$work/$t-" "${dirs[@]}" >"$log" 2>&1; then
        result="FAILED (see $log)"
        failed=1
    fi
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    files=$(find "$corpus" -type f | wc -l)
    printf '%-14s %8s %12s %10s  %s\n' "$t" "$seconds" "$runs" "$files" "$result"
    if [ "$result" = clean ]; then passed=$((passed + 1)); else failures=$((failures + 1)); fi
    if [ "$result" != clean ]; then
        grep -E 'ERROR|runtime error|check failed|SUMMARY' "$log" | head -5 || true
        ls "$work/$t-"* 2>/dev/null || true
    fi
done
echo "fuzz: $passed passed, $failures failed"
exit $failed
