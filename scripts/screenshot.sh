#!/usr/bin/env bash
# Takes a PNG screenshot of vandrel1.exe's window under Wine and its own Xvfb. The window is
# shown on a Wine virtual desktop, which draws title bars, with its lists in DIR (default: a
# small sample directory); the picture is cut to the window's part of the desktop. Builds
# the mingw preset's programs when they are missing.
# Usage: scripts/screenshot.sh [BUILD_DIR] [OUTPUT.png] [DIR]
#   (default: build/mingw docs/window.png; the Wine prefix: $SCREENSHOT_PREFIX, default
#   BUILD_DIR/wineprefix, whose Wine processes are ended first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/mingw}")
out=$(realpath -m "${2:-docs/window.png}")
dir=${3:+$(realpath "$3")}
prefix=${SCREENSHOT_PREFIX:-$build/wineprefix}
app=$build/app/vandrel1.exe
driver=$build/tests/windows/gui_driver.exe
if [ ! -f "$app" ] || [ ! -f "$driver" ]; then
    if [ "$build" != "$PWD/build/mingw" ]; then
        echo "screenshot.sh: $app or $driver is missing; build $build first" >&2
        exit 1
    fi
    scripts/setup.sh windows
    cmake --preset mingw >/dev/null
    cmake --build --preset mingw --target vandrel1_app gui_driver
fi

work=$(mktemp -d "$build/screenshot.XXXXXX")
source scripts/wine_session.sh
sample=
cleanup() {
    wine_session_stop
    rm -rf "$work" ${sample:+"$sample"}
}
trap cleanup EXIT
if [ -z "$dir" ]; then
    # A fixed place outside the checkout, so the picture shows the same folders wherever it
    # is taken.
    sample=/tmp/vandrel
    rm -rf "$sample"
    dir=$sample/サンプル
    mkdir -p "$dir/docs" "$dir/出力"
    cp README.md "$dir/README.md"
    cp README.md "$dir/説明書.txt"
    cp app/vandrel1.ico "$dir/"
fi
wine_session_start "$prefix"
# The title bar's buttons are glyphs of Wine's Marlett font. Debian's Wine does not load the
# fonts of its own data directory (fonts-wine) into a prefix, so the buttons would show as
# the letters of another font; the prefix's Fonts folder, which every Wine process reads at
# its start, gets the font.
marlett=/usr/share/wine/fonts/marlett.ttf
[ -f "$marlett" ] || { echo "screenshot.sh: $marlett is missing (package fonts-wine)" >&2; exit 1; }
cp "$marlett" "$WINEPREFIX/drive_c/windows/Fonts/marlett.ttf"

width=600 height=380
(cd "$dir" &&
    wine_run 120 "$work/app.log" wine explorer "/desktop=vandrel1,${width}x${height}" "$app") &
app_job=$!
# The driver waits on the same virtual desktop (from another it would not see the window)
# and marks the window's arrival with a file, outside DIR.
ready_windows="Z:$(tr / '\\' <<<"$work/ready.txt")"
(cd "$dir" && wine_run 120 "$work/wait.log" \
    wine explorer "/desktop=vandrel1,${width}x${height}" "$driver" wait "$ready_windows") &
for i in $(seq 600); do
    [ -e "$work/ready.txt" ] && break
    sleep 0.2
done
[ -e "$work/ready.txt" ] || { echo "screenshot.sh: the window did not appear" >&2; exit 1; }
sleep 2 # let it paint
mkdir -p "$(dirname "$out")"
import -window root -crop "${width}x${height}+0+0" +repage "$work/desktop.png"
# The window sits at the desktop's top left corner: cut away the desktop around it.
ground=$(convert "$work/desktop.png" -format "%[pixel:p{$((width - 1)),$((height - 1))}]" info:)
convert "$work/desktop.png" -bordercolor "$ground" -border 1 -trim +repage "$out"
wine_session_stop
wait "$app_job" 2>/dev/null || true
echo "wrote $out"
