#!/usr/bin/env bash
# Installs what the build needs on Debian, only what is missing (sudo when not root).
# Usage: scripts/setup.sh [core] [windows] [fuzz] [python] [bench]   (default: core)
set -euo pipefail

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(core)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

missing=()
need() {
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
}

for g in "${groups[@]}"; do
    case "$g" in
    core) need g++ cmake ninja-build libgtest-dev pkg-config time ;;
    windows) need g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 xvfb x11-utils \
        xdotool imagemagick fonts-noto-cjk fonts-wine locales ;;
    fuzz) need clang libclang-rt-14-dev ;;
    python) need python3 python3-dev python3-setuptools python3-wheel python3-pip python3-venv python3-pytest ;;
    bench) need gzip zstd xz-utils lz4 bzip2 time python3 python3-matplotlib \
        gcc-mingw-w64-i686-win32-runtime ;;
    *) echo "setup.sh: unknown group $g" >&2; exit 2 ;;
    esac
done

if [ ${#missing[@]} -gt 0 ]; then
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
        ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo_cmd[@]}" dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows programs run under Wine in a Japanese locale (ANSI code page 932).
if [[ " ${groups[*]} " == *" windows "* ]] && ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
    "${sudo_cmd[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
fi
