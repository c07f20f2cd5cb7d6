#!/usr/bin/env bash
# scripts/setup.sh as a user without root and without sudo: it installs nothing, names the
# commands to run as root (architecture, apt-get install line, locale, in that order) and
# exits with 77. The script runs with a PATH of its own: the few tools it needs, sudo not
# among them, and stand-ins for dpkg-query, dpkg, locale and apt-get that report a machine
# with every package missing (or every package present) and record any attempt to install.
# Usage: bash setup_without_root.sh SOURCE_DIR
set -u
src=$(realpath "${1:?usage: $0 SOURCE_DIR}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A copy the unprivileged user can read wherever the source lies (under /root, say).
cp "$src/scripts/setup.sh" "$scratch/setup.sh"
chmod 644 "$scratch/setup.sh"
bin=$scratch/bin
mkdir "$bin"
for tool in bash env grep sed sort tr id cat; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
done
# STATE=missing: no package installed, no foreign architecture, no Japanese locale.
cat >"$bin/dpkg-query" <<'SH'
#!/bin/sh
[ "$STATE" = present ] && printf 'install ok installed'
SH
cat >"$bin/dpkg" <<'SH'
#!/bin/sh
[ "$1" = --print-foreign-architectures ] || echo "dpkg $*" >>"$RECORD"
[ "$STATE" = present ] && echo i386
exit 0
SH
cat >"$bin/locale" <<'SH'
#!/bin/sh
printf 'C\nC.utf8\nPOSIX\n'
[ "$STATE" = present ] && echo ja_JP.utf8
exit 0
SH
for tool in apt-get localedef; do
    printf '#!/bin/sh\necho "%s $*" >>"$RECORD"\n' "$tool" >"$bin/$tool"
done
chmod 755 "$bin"/*
: >"$scratch/record"
chmod 666 "$scratch/record"

as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
# Runs setup.sh as the unprivileged user: STATE GROUP...; its stderr lands in $scratch/err.
setup() {
    local state=$1
    shift
    "${as_user[@]}" env -i PATH="$bin" HOME="$scratch" STATE="$state" RECORD="$scratch/record" \
        bash "$scratch/setup.sh" "$@" >"$scratch/out" 2>"$scratch/err"
}

# Everything missing: the commands in order, status 77, nothing run.
setup missing core windows
status=$?
[ "$status" -eq 77 ] || fail "missing: status $status, not 77: $(cat "$scratch/err")"
lines=$(grep -E '^    ' "$scratch/err" | sed 's/^    //')
expected_order=$'dpkg --add-architecture i386\napt-get update\nDEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends\nlocaledef -i ja_JP -f UTF-8 ja_JP.UTF-8'
[ "$(sed 's/--no-install-recommends .*/--no-install-recommends/' <<<"$lines")" = "$expected_order" ] ||
    fail "missing: the commands are not the four expected, in order: $lines"
install_line=$(grep 'apt-get install' <<<"$lines")
for pkg in g++ cmake file dpkg-dev wine32:i386 xvfb locales; do
    [[ " $install_line " == *" $pkg "* ]] || fail "missing: $pkg is not on the install line"
done
[ -s "$scratch/out" ] && fail "missing: standard output is not empty: $(cat "$scratch/out")"
[ -s "$scratch/record" ] && fail "missing: something was run to install: $(cat "$scratch/record")"

# Everything present: silent, status 0.
setup present core windows fuzz bench python
status=$?
[ "$status" -eq 0 ] || fail "present: status $status: $(cat "$scratch/err")"
[ -s "$scratch/err" ] && fail "present: said something: $(cat "$scratch/err")"
[ -s "$scratch/record" ] && fail "present: something was run: $(cat "$scratch/record")"

# An unknown group: status 2, named.
setup present core nosuch
status=$?
[ "$status" -eq 2 ] && grep -q 'unknown group nosuch' "$scratch/err" ||
    fail "unknown group: status $status: $(cat "$scratch/err")"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
