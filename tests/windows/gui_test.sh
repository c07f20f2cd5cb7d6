#!/usr/bin/env bash
# Starts the real vandrel1.exe under Wine and Xvfb with a Japanese locale and lets
# gui_driver.exe work it like a user through the conversion scenario (see gui_driver.cpp),
# then once more without vandrel1.dll beside it. Every Wine process is bounded by a
# timeout and the prefix's wineserver is ended at the end, whatever happened.
# Usage: gui_test.sh SOURCE_DIR WORK_DIR VANDREL1_EXE GUI_DRIVER_EXE WINEPREFIX
set -euo pipefail
src=$1 work=$2 app=$3 driver=$4 prefix=$5

# The file the scenario packs and later unpacks with j4r9 selected is packed with this codec.
packed_codec=mo7k

rm -rf "$work"
mkdir -p "$work/run/in" "$work/run/out" "$work/run/other" "$work/gone" "$work/nodll"
cp "$src/README.md" "$work/run/in/sample.txt"
echo "hidden" >"$work/run/in/.hidden.txt" # a dot file is hidden under Wine
head -c 5000000 /dev/zero >"$work/run/in/big.bin"
: >"$work/run/out/existing.vdr"
truncate -s 4294967295 "$work/run/out/huge.bin" # sparse: a length beyond 32 bits
cp "$app" "$work/nodll/"

source "$src/scripts/wine_session.sh"
drive_y=
cleanup() {
    wine_session_stop
    [ -n "$drive_y" ] && rm -f "$drive_y"
}
trap cleanup EXIT
wine_session_start "$prefix"
# Drive Y: leads to a directory that the driver removes: a drive that cannot be switched to.
drive_y=$WINEPREFIX/dosdevices/y:
ln -sfn "$work/gone" "$drive_y"
# Wine reads the drives when its server starts: start it afresh to see Y:.
timeout 30 wineserver -k >/dev/null 2>&1 || true
timeout 30 wineserver -w >/dev/null 2>&1 || true
gone_windows="Z:$(tr / '\\' <<<"$work/gone")"

# One run: the program in the background, the driver in the foreground, both bounded.
run_case() {
    local name=$1 dir=$2 exe=$3
    shift 3
    (cd "$dir" && wine_run 300 "$work/$name-app.log" wine "$exe") &
    local app_job=$!
    local status=0
    (cd "$dir" && wine_run 300 "$work/$name-driver.log" wine "$driver" "$@") || status=$?
    tr -d '\r' <"$work/$name-driver.log"
    # The driver closes the window; whatever is still running after a while is ended, so
    # that the next case starts alone.
    local i
    for i in $(seq 150); do
        kill -0 "$app_job" 2>/dev/null || break
        sleep 0.1
    done
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    wait "$app_job" 2>/dev/null || true
    if [ $status -ne 0 ]; then
        echo "FAIL - $name: the driver exited with $status; program output:"
        tr -d '\r' <"$work/$name-app.log" | tail -n 20
        return 1
    fi
}

fail=0
run_case scenario "$work/run" "$app" scenario "$packed_codec" "$gone_windows" || fail=1
run_case no-library "$work/nodll" "$work/nodll/vandrel1.exe" no-library || fail=1
exit $fail
