#!/usr/bin/env bash
# Checks vandrel.dll: its export table holds exactly the vandrel_* names of vandrel.def, it
# imports from KERNEL32.dll and msvcrt.dll only (threads are the system's own, libgcc and
# libstdc++ are linked in); then api_check.exe runs under Wine against it and the same
# program natively against libvandrel.so, and both must write the same outputs and results.
# Usage: api_dll.sh SOURCE_DIR WORK_DIR OBJDUMP API_CHECK_EXE VANDREL_DLL WINEPREFIX
set -euo pipefail
src=$1 work=$2 objdump=$3 check_exe=$4 dll=$5 prefix=$6
fail=0
headers=$("$objdump" -p "$dll")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
expected=$(sed -n 's/^[[:space:]]*\(vandrel_[a-z_0-9]*\)[[:space:]]*$/\1/p' \
    "$src/lib/entry/vandrel.def" | sort | tr '\n' ' ')
if [ -n "$exports" ] && [ "$exports" = "$expected" ]; then
    echo "ok - exports exactly the names of vandrel.h"
else
    echo "FAIL - exports: $exports"
    fail=1
fi
imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$headers" | sort | tr '\n' ' ')
if [ "$imports" = "KERNEL32.dll msvcrt.dll " ]; then
    echo "ok - imports only KERNEL32.dll and msvcrt.dll"
else
    echo "FAIL - imports: $imports"
    fail=1
fi

rm -rf "$work/win" "$work/native-run"
mkdir -p "$work/win" "$work/native-run"
native=$work/native-build
cmake -S "$src" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF \
    >"$work/native-configure.log" 2>&1 || { cat "$work/native-configure.log"; exit 1; }
cmake --build "$native" --target vandrel_api >"$work/native-build.log" 2>&1 ||
    { cat "$work/native-build.log"; exit 1; }
cc -O2 -Wall -Wextra -I"$src/include" "$src/tests/windows/api_check.c" \
    -L"$native/lib" -lvandrel -Wl,-rpath,"$native/lib" -o "$work/api_check_native"
(cd "$work/native-run" && timeout 600 "$work/api_check_native") || fail=1

cp "$check_exe" "$dll" "$work/win/"
source "$src/scripts/wine_session.sh"
trap wine_session_stop EXIT
wine_session_start "$prefix"
status=0
(cd "$work/win" && wine_run 600 "$work/wine.log" wine ./api_check.exe) || status=$?
wine_session_stop
tr -d '\r' <"$work/wine.log"
if [ $status -ne 0 ]; then
    echo "FAIL - api_check.exe under Wine exited with $status"
    exit 1
fi
rm -f "$work/win/api_check.exe" "$work/win/vandrel.dll"
if diff -r "$work/native-run" "$work/win"; then
    echo "ok - vandrel.dll gives the native library's outputs:"
    sed 's/^/  /' "$work/win/results.txt"
else
    echo "FAIL - vandrel.dll's outputs differ from the native library's"
    fail=1
fi
exit $fail
