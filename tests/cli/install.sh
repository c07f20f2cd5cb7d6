#!/usr/bin/env bash
# Install and package: `cmake --install` and the Debian package from CPack each put both
# libraries, their headers, the tool, the manual page and the pkg-config files in place; a C
# program built with the pkg-config flags against either tree converts a file with cmp_main,
# and the README's vandrel.h example built the same way runs.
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
    dpkg-deb -f "$deb" Package Version Depends >fields.txt
    grep -q '^Package: vandrel$' fields.txt && grep -q '^Depends: .*libc6' fields.txt ||
        fail "package fields: $(cat fields.txt)"
else
    fail "cpack made no .deb"
fi

cat >use.c <<'C'
#include <vandrel1.h>
#include <stdio.h>
int main(int argc, char** argv) {
    (void)argc;
    int a = cmp_main(argv[1], argv[2], 1, 5) & 0xFF;
    int b = cmp_main(argv[2], argv[3], 1, 3) & 0xFF;
    printf("%d %d\n", a, b);
    return a || b;
}
C
seq 1 3000 >sample.txt
cc=$(command -v cc || command -v gcc || command -v c++)
for root in installed packaged/usr; do
    [ -d "$root" ] || continue
    for f in bin/vandrel include/vandrel1.h lib/libvandrel1.so lib/libvandrel1.so.1 \
        lib/pkgconfig/vandrel1.pc share/man/man1/vandrel.1; do
        [ -e "$root/$f" ] || fail "$root: $f missing"
    done
    "$root/bin/vandrel" --version | grep -q '^vandrel [0-9]' || fail "$root: tool --version"
    flags=$(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags --libs vandrel1) ||
        fail "$root: pkg-config"
    # shellcheck disable=SC2086
    if "$cc" -o "use-${root%%/*}" use.c $flags 2>cc.log; then
        LD_LIBRARY_PATH="$root/lib" timeout 60 "./use-${root%%/*}" sample.txt s.vdr s.out >/dev/null ||
            fail "$root: cmp_main through pkg-config"
        cmp -s sample.txt s.out || fail "$root: round trip through the installed library"
        "$root/bin/vandrel" -t s.vdr || fail "$root: the installed tool rejects the library's file"
    else
        fail "$root: building against the installed library: $(cat cc.log)"
    fi
    rm -f s.vdr s.out

    # The in-memory library of vandrel.h.
    for f in include/vandrel.h lib/libvandrel.so lib/libvandrel.so.1 lib/pkgconfig/vandrel.pc; do
        [ -e "$root/$f" ] || fail "$root: $f missing"
    done
    flags=$(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags --libs vandrel) ||
        fail "$root: pkg-config vandrel"
    # shellcheck disable=SC2086
    if "$cc" -x c -o example "$src/tests/api/example.c" $flags 2>cc.log; then
        LD_LIBRARY_PATH="$root/lib" timeout 60 ./example || fail "$root: the vandrel.h example"
    else
        fail "$root: building against the installed vandrel.h library: $(cat cc.log)"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
