#!/usr/bin/env bash
# Opens the window vandrel1.exe under Wine on this desktop: installs what is missing, builds
# the Windows programs (mingw preset) and starts the window in DIR (default: the current
# directory), where its file lists begin. Usage: scripts/window.sh [DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath "${1:-$PWD}")
if [ -z "${DISPLAY:-}" ]; then
    echo "window.sh: no DISPLAY; run it in a graphical session" >&2
    exit 1
fi
"$root/scripts/setup.sh" windows
(cd "$root" && cmake --preset mingw >/dev/null && cmake --build --preset mingw --target vandrel1_app)
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
# A prefix of its own, apart from the one the tests start and stop.
export WINEPREFIX=${WINEPREFIX:-$root/build/mingw/wineprefix-window}
cd "$dir"
exec wine "$root/build/mingw/app/vandrel1.exe"
