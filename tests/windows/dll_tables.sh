#!/usr/bin/env bash
# Checks vandrel1.dll's tables with the mingw objdump: exactly one export, the undecorated
# name cmp_main; imports from KERNEL32.dll and msvcrt.dll only (libgcc and libstdc++ are
# linked in), DisableThreadLibraryCalls among them; and cmp_main returns with "ret $0x10",
# removing its 16 bytes of arguments (stdcall).
# Usage: dll_tables.sh OBJDUMP DLL
set -euo pipefail
objdump=$1 dll=$2
fail=0
headers=$("$objdump" -p "$dll")

# Export names: the lines of the name table, "[ ordinal] name".
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
if [ "$exports" = "cmp_main" ]; then
    echo "ok - exports exactly cmp_main"
else
    echo "FAIL - exports: $(echo $exports)"
    fail=1
fi

imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$headers" | sort | tr '\n' ' ')
if [ "$imports" = "KERNEL32.dll msvcrt.dll " ]; then
    echo "ok - imports only KERNEL32.dll and msvcrt.dll"
else
    echo "FAIL - imports: $imports"
    fail=1
fi

# On load the library asks not to be told of thread starts and ends.
if grep -q 'DisableThreadLibraryCalls' <<<"$headers"; then
    echo "ok - imports DisableThreadLibraryCalls"
else
    echo "FAIL - DisableThreadLibraryCalls is not imported"
    fail=1
fi

# The export's address, then the first return instruction from there on.
rva=$(sed -n '/^Export Address Table --/,/^$/p' <<<"$headers" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*0\][[:space:]]*+base\[[[:space:]]*[0-9]*\][[:space:]]*\([0-9a-f]*\).*/\1/p' |
    head -n1)
base=$(sed -n 's/^ImageBase[[:space:]]*\([0-9a-f]*\)/\1/p' <<<"$headers")
if [ -z "$rva" ] || [ -z "$base" ]; then
    echo "FAIL - cannot find cmp_main's address"
    exit 1
fi
start=$(printf '0x%x' $((0x$base + 0x$rva)))
ret=$("$objdump" -d --start-address="$start" --stop-address=$((start + 4096)) "$dll" |
    grep -m1 -E '[[:space:]]ret[[:space:]]*' || true)
if grep -q 'ret[[:space:]]*\$0x10' <<<"$ret"; then
    echo "ok - cmp_main removes 16 bytes of arguments (stdcall)"
else
    echo "FAIL - cmp_main's first return: ${ret:-none}"
    fail=1
fi
exit $fail
