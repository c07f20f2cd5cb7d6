#!/usr/bin/env bash
# Runs dll_check.exe under Wine against vandrel1.dll and the same program natively against
# libvandrel1.so (both built here from the same sources), then compares what they wrote:
# every output file byte for byte and every status.
# Usage: dll_native.sh SOURCE_DIR WORK_DIR DLL_CHECK_EXE VANDREL1_DLL WINEPREFIX
set -euo pipefail
src=$1 work=$2 check_exe=$3 dll=$4 prefix=$5
rm -rf "$work/win" "$work/native-run"
mkdir -p "$work/win" "$work/native-run"

# The native side: the library alone, built with the host compiler.
native=$work/native-build
cmake -S "$src" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF \
    >"$work/native-configure.log" 2>&1 || { cat "$work/native-configure.log"; exit 1; }
cmake --build "$native" --target vandrel1 >"$work/native-build.log" 2>&1 ||
    { cat "$work/native-build.log"; exit 1; }
c++ -std=c++20 -O2 -Wall -Wextra -I"$src/include" "$src/tests/windows/dll_check.cpp" -ldl \
    -o "$work/dll_check_native"
(cd "$work/native-run" && timeout 300 "$work/dll_check_native" "$native/lib/libvandrel1.so")

# The Windows side: the program and the DLL in one directory, the DLL loaded by name.
cp "$check_exe" "$dll" "$work/win/"
source "$src/scripts/wine_session.sh"
trap wine_session_stop EXIT
wine_session_start "$prefix"
status=0
(cd "$work/win" && wine_run 300 "$work/wine.log" wine ./dll_check.exe) || status=$?
wine_session_stop
if [ $status -ne 0 ]; then
    echo "FAIL - dll_check.exe under Wine exited with $status"
    tr -d '\r' <"$work/wine.log"
    exit 1
fi
rm -f "$work/win/dll_check.exe" "$work/win/vandrel1.dll"

for codec in j4r9 mo7k; do
    cmp "$work/win/out/c5_big_$codec" "$work/win/out/c5_big_${codec}_t1" ||
        { echo "FAIL - the DLL's $codec stream on several threads differs from one thread's"; exit 1; }
done
cmp "$work/win/in/big" "$work/win/out/c3_big_mo7k" ||
    { echo "FAIL - the DLL's mo7k stream of in/big does not decompress to it"; exit 1; }
if diff -r "$work/native-run" "$work/win"; then
    echo "ok - $(wc -l <"$work/win/statuses.txt") conversions: same statuses and outputs as native"
    sed 's/^/  /' "$work/win/statuses.txt"
else
    echo "FAIL - the DLL's results differ from the native library's"
    exit 1
fi
