#!/usr/bin/env bash
# Install and package of the library of vandrel.h: `cmake --install` and CPack's Debian
# package each put libvandrel.so, vandrel.h and vandrel.pc in place, and the README's C
# example built with `pkg-config --cflags --libs vandrel` against either tree runs.
# Usage: bash install.sh BUILD_DIR SOURCE_DIR
set -u
build=$(realpath "${1:?usage: $0 BUILD_DIR SOURCE_DIR}")
src=$(realpath "${2:?usage: $0 BUILD_DIR SOURCE_DIR}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

timeout 120 cmake --install "$build" --prefix "$scratch/installed" >install.log 2>&1 ||
    fail "cmake --install: $(cat install.log)"
timeout 240 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >cpack.log 2>&1 ||
    fail "cpack: $(cat cpack.log)"
deb=$(ls pkg/*.deb 2>/dev/null | head -1)
if [ -n "$deb" ]; then
    dpkg-deb -x "$deb" packaged || fail "dpkg-deb -x $deb"
else
    fail "cpack made no .deb"
fi
cc=$(command -v cc || command -v gcc)
for root in installed packaged/usr; do
    [ -d "$root" ] || continue
    for f in include/vandrel.h lib/libvandrel.so lib/libvandrel.so.1 lib/pkgconfig/vandrel.pc; do
        [ -e "$root/$f" ] || fail "$root: $f missing"
    done
    flags=$(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags --libs vandrel) ||
        fail "$root: pkg-config"
    # shellcheck disable=SC2086
    if "$cc" -o example "$src/tests/api/example.c" $flags 2>cc.log; then
        LD_LIBRARY_PATH="$root/lib" timeout 60 ./example || fail "$root: the example"
    else
        fail "$root: building against the installed library: $(cat cc.log)"
    fi
done
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
