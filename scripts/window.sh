#!/usr/bin/env bash
# Opens the window vandrel1.exe under Wine: installs what is missing, builds the Windows
# programs (mingw preset) and starts the window in DIR (default: the current directory),
# where its file lists begin. Usage: scripts/window.sh [DIR]
#
# On a desktop (DISPLAY set) the window opens there. Without a display it is shown on a Wine
# virtual desktop in an X server of its own (Xvfb, ended afterwards), and a screenshot is
# saved (build/mingw/window-screenshot.png, or $WINDOW_SCREENSHOT): its path is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath "${1:-$PWD}")
[ -d "$dir" ] || { echo "window.sh: $dir is not a directory" >&2; exit 1; }
"$root/scripts/setup.sh" windows
if [ -z "${DISPLAY:-}" ]; then
    (cd "$root" && cmake --preset mingw >/dev/null &&
        cmake --build --preset mingw --target vandrel1_app gui_driver)
    shot=$(realpath -m "${WINDOW_SCREENSHOT:-$root/build/mingw/window-screenshot.png}")
    echo "window.sh: no DISPLAY; showing the window in an X server of its own (Xvfb)"
    # A prefix of its own, apart from the tests' and the desktop one's.
    SCREENSHOT_PREFIX=$root/build/mingw/wineprefix-xvfb \
        "$root/scripts/screenshot.sh" "$root/build/mingw" "$shot" "$dir" >/dev/null
    echo "window.sh: the window, with its lists in $dir: $shot"
    echo "window.sh: open it with an image viewer (on a desktop: xdg-open $shot, or display $shot)"
    exit 0
fi
(cd "$root" && cmake --preset mingw >/dev/null && cmake --build --preset mingw --target vandrel1_app)
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
# A prefix of its own, apart from the one the tests start and stop.
export WINEPREFIX=${WINEPREFIX:-$root/build/mingw/wineprefix-window}
cd "$dir"
exec wine "$root/build/mingw/app/vandrel1.exe"
