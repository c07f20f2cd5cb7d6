#!/usr/bin/env bash
# Installs the Debian packages a step needs, only those missing (with sudo when not root).
# Usage: scripts/setup.sh [GROUP...]   (default: core; groups are listed below)
#
# Without root and without sudo nothing is installed: the commands to run as root (the
# dpkg --add-architecture, apt-get install and localedef lines, as needed) are printed on
# standard error and the status is 77 (permission denied, as in sysexits.h). Status 2: an
# unknown group.
set -euo pipefail

# One line per group; a package a step needs goes on its group's line. A package with an
# architecture suffix (wine32:i386) turns that architecture on first.
declare -A group_packages=(
    # The native build, its tests and the Debian package (cpack's shlibdeps need file and
    # dpkg-shlibdeps).
    [core]="g++ cmake ninja-build libgtest-dev pkg-config file dpkg-dev time"
    # The Windows programs: the mingw-w64 cross build, run and driven under Wine and Xvfb in
    # a Japanese locale.
    [windows]="g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 xvfb x11-utils
        xdotool imagemagick fonts-noto-cjk fonts-wine locales"
    [fuzz]="clang libclang-rt-14-dev"
    [bench]="gzip pigz zstd xz-utils lz4 bzip2 time iso-codes python3 python3-matplotlib
        gcc-mingw-w64-i686-win32-runtime"
    # The Python module: built with setuptools, installed with pip into a venv, pytest.
    [python]="python3 python3-dev python3-setuptools python3-wheel python3-pip python3-venv
        python3-pytest"
)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(core)

missing=()
for g in "${groups[@]}"; do
    if [ -z "${group_packages[$g]+set}" ]; then
        known=$(printf '%s\n' "${!group_packages[@]}" | sort)
        echo "setup.sh: unknown group $g (known: ${known//$'\n'/ })" >&2
        exit 2
    fi
    for pkg in ${group_packages[$g]}; do
        [[ " ${missing[*]} " == *" $pkg "* ]] && continue
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
done

# What is missing, as the commands that put it in place.
commands=()
new_arches=()
foreign=$(dpkg --print-foreign-architectures)
for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^.*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    grep -qx "$arch" <<<"$foreign" || new_arches+=("$arch")
done
for arch in "${new_arches[@]}"; do commands+=("dpkg --add-architecture $arch"); done
if [ ${#missing[@]} -gt 0 ]; then
    commands+=("apt-get update")
    commands+=("DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}")
fi
# The Windows programs run under Wine in a Japanese locale (ANSI code page 932).
locale_needed=
if [[ " ${groups[*]} " == *" windows "* ]] && ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
    locale_needed=yes
    commands+=("localedef -i ja_JP -f UTF-8 ja_JP.UTF-8")
fi
[ ${#commands[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        {
            echo "setup.sh: missing for ${groups[*]}: ${missing[*]:-the ja_JP.UTF-8 locale}"
            echo "setup.sh: not root and no sudo; run these as root, then run this again:"
            printf '    %s\n' "${commands[@]}"
        } >&2
        exit 77
    fi
    as_root=(sudo)
fi
for arch in "${new_arches[@]}"; do
    "${as_root[@]}" dpkg --add-architecture "$arch"
done
if [ ${#missing[@]} -gt 0 ]; then
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ -n "$locale_needed" ]; then
    "${as_root[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
