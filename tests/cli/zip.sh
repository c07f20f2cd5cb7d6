#!/usr/bin/env bash
# The Windows package: CPack's .zip holds vandrel1.dll, vandrel.dll with vandrel.h, the
# window vandrel1.exe, the tool vandrel.exe and the README, side by side in one folder.
# Usage: bash zip.sh BUILD_DIR
set -u
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
timeout 240 cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
zip=$(ls "$scratch"/*.zip 2>/dev/null | head -1)
[ -n "$zip" ] || { echo "FAIL: cpack made no .zip"; exit 1; }
names=$(cd "$scratch" && cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
if [ "$names" != "README.md vandrel.dll vandrel.exe vandrel.h vandrel1.dll vandrel1.exe " ]; then
    echo "FAIL: $(basename "$zip") holds: $names"
    exit 1
fi
echo "ok - $(basename "$zip"): $names"
