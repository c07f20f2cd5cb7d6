#!/usr/bin/env bash
# Checks the README's two commands the way a newcomer meets them: on a fresh Debian 12
# (bookworm) minbase root, made with debootstrap, with nothing but git installed. It clones
# the repository into the root and runs, as root there:
#   - scripts/setup.sh as an unprivileged user (no sudo in minbase): it must name the
#     commands to run as root and end with status 77, installing nothing;
#   - bash scripts/run.sh on a terminal (the demo) and as a filter (compress standard input,
#     then -dc, which must give the input back);
#   - bash scripts/test.sh.
# Each step's wall time and result are printed, then a summary; the status is 0 only when
# every step passed. Not part of the test command: it needs root and the Debian archive and
# takes 10 to 20 minutes.
#
# Usage (as root): scripts/fresh_root_check.sh [REPO [REF]]
#   REPO  a repository path or URL (default: the repository this script is in)
#   REF   a branch, tag or commit of REPO (default: its HEAD; a local REPO's uncommitted
#         changes are not part of the check)
# Environment:
#   FRESH_ROOT_CACHE   where the pristine root's tarball and downloaded packages are kept
#                      (default /var/cache/vandrel-fresh-root); remove it to debootstrap anew
#   FRESH_ROOT_MIRROR  the Debian archive (default http://deb.debian.org/debian)
#   FRESH_ROOT_KEEP=1  keep the used root (its path is printed) instead of removing it
#
# The root is unpacked afresh from the tarball on every run. Everything runs in a mount and
# PID namespace of its own: the mounts the chroot needs are undone on exit (and vanish with
# the namespace even if this script is killed), and no process started in the root outlives
# the check. Downloaded .deb files are kept in the cache (a download cache only: every run
# installs into the pristine root).
set -euo pipefail

suite=bookworm
cache=${FRESH_ROOT_CACHE:-/var/cache/vandrel-fresh-root}
mirror=${FRESH_ROOT_MIRROR:-http://deb.debian.org/debian}
tarball=$cache/$suite-minbase.tar
script_path=$(realpath "$0")

if [ "$(id -u)" -ne 0 ]; then
    echo "fresh_root_check.sh: needs root (debootstrap, chroot, mounts)" >&2
    exit 77
fi

# Into a mount and PID namespace of our own first.
if [ -z "${FRESH_ROOT_INSIDE:-}" ]; then
    for tool in unshare chroot; do
        command -v "$tool" >/dev/null || { echo "fresh_root_check.sh: $tool is missing" >&2; exit 1; }
    done
    FRESH_ROOT_INSIDE=1 exec unshare --mount --propagation private --pid --fork --kill-child \
        bash "$script_path" "$@"
fi

src=${1:-$(cd "$(dirname "$script_path")/.." && pwd)}
ref=${2:-}

steps=()
step_log=()
overall=0
now() { date +%s.%N; }
# Runs one step: NAME COMMAND... ; prints its time and result and records them.
step() {
    local name=$1 start end status
    shift
    echo
    echo "=== $name"
    start=$(now)
    set +e
    "$@"
    status=$?
    set -e
    end=$(now)
    local secs
    secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
    local result=passed
    [ "$status" -eq 0 ] || { result="FAILED (status $status)"; overall=1; }
    echo "=== $name: $result in ${secs} s"
    steps+=("$name")
    step_log+=("$(printf '%-58s %9s s  %s' "$name" "$secs" "$result")")
    return "$status"
}
summary() {
    echo
    echo "=== summary (Debian $suite minbase, $(nproc) processors)"
    local line
    for line in "${step_log[@]}"; do echo "$line"; done
    if [ "$overall" -eq 0 ]; then echo "fresh root check: all steps passed"; else echo "fresh root check: FAILED"; fi
}

work=$(mktemp -d /var/tmp/vandrel-fresh-root.XXXXXX)
root=$work/root
mounted=()
cleanup() {
    local status=$?
    set +e
    # Undo the mounts innermost first, then make sure nothing is mounted under the root
    # before anything in it is removed.
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}"
    done
    if grep -q " $root/" /proc/self/mountinfo; then
        echo "fresh_root_check.sh: mounts left under $root; not removing it" >&2
    elif [ -n "${FRESH_ROOT_KEEP:-}" ]; then
        echo "the root is kept in $root"
    else
        rm -rf --one-file-system "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_in_root() { # TARGET MOUNT-ARGS...
    local target=$root$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
}

# A pristine minbase root, made once and kept as a tarball. A fresh machine also has the
# updates and security suites. Services do not start inside a chroot.
make_pristine() {
    if ! command -v debootstrap >/dev/null; then
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap
    fi
    local tmp=$work/debootstrap
    mkdir -p "$cache" "$tmp"
    debootstrap --variant=minbase "$suite" "$tmp" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -20 "$work/debootstrap.log"; return 1; }
    cat >"$tmp/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
EOF
    printf '#!/bin/sh\nexit 101\n' >"$tmp/usr/sbin/policy-rc.d"
    chmod 755 "$tmp/usr/sbin/policy-rc.d"
    rm -f "$tmp"/var/cache/apt/archives/*.deb
    tar -C "$tmp" --numeric-owner -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$tmp"
}

prepare_root() {
    [ -f "$tarball" ] || make_pristine || return 1
    mkdir -p "$root"
    tar -C "$root" --numeric-owner -xpf "$tarball"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount_in_root /proc -t proc proc
    mount_in_root /sys -t sysfs sysfs
    mount_in_root /dev --bind /dev
    mount_in_root /dev/pts --bind /dev/pts
    mount_in_root /dev/shm -t tmpfs tmpfs
    mkdir -p "$cache/archives/partial"
    mount_in_root /var/cache/apt/archives --bind "$cache/archives"
    echo "root: $root (from $tarball, $(du -sh --apparent-size "$tarball" | cut -f1))"
}

# Commands run in the root as a new root login would: a clean environment, no terminal
# unless asked for.
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        TERM=dumb /bin/bash -c "$1" </dev/null
}

install_git() {
    local extra=
    [[ "$src" == https://* ]] && extra=ca-certificates
    in_root "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends git $extra >/dev/null && git --version"
}

clone() {
    if [ -d "$src" ]; then
        # A local repository is handed in as a bare repository holding the one commit.
        local commit
        commit=$(git -C "$src" rev-parse --verify "${ref:-HEAD}^{commit}") || return 1
        git init -q --bare "$root/srv/vandrel.git" || return 1
        git -C "$root/srv/vandrel.git" symbolic-ref HEAD refs/heads/main
        git -C "$src" push -q "$root/srv/vandrel.git" "$commit:refs/heads/main" || return 1
        echo "commit $commit of $src"
        in_root "git clone -q /srv/vandrel.git /root/vandrel && git -C /root/vandrel log --oneline -1"
    else
        in_root "git clone -q '$src' /root/vandrel && cd /root/vandrel && ${ref:+git checkout -q '$ref' &&} git log --oneline -1"
    fi
}

# Without root and sudo, setup.sh names what to run and stops with 77.
setup_unprivileged() {
    local status=0
    in_root "cd /root/vandrel && chmod o+rx /root && setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp bash scripts/setup.sh core windows fuzz python" 2>"$work/unpriv.err" ||
        status=$?
    cat "$work/unpriv.err"
    chmod o-rx "$root/root"
    echo "status $status"
    [ "$status" -eq 77 ] && grep -q 'apt-get install -y --no-install-recommends .*file' "$work/unpriv.err"
}

# The main command with no arguments on a terminal: the demo.
run_demo() {
    local status=0
    in_root "cd /root/vandrel && script -qec 'bash scripts/run.sh' /dev/null" >"$work/demo.log" 2>&1 ||
        status=$?
    tail -n 20 "$work/demo.log" | tr -d '\r'
    [ "$status" -eq 0 ] && grep -q 'mo7k: round trip identical' "$work/demo.log"
}

# The main command with no arguments as a filter, as the tool: compressed bytes only on
# standard output, and -dc gives the input back.
run_filter() {
    in_root "cd /root/vandrel && bash scripts/run.sh < README.md > /tmp/README.md.vdr 2>/tmp/c.err &&
        bash scripts/run.sh -dc < /tmp/README.md.vdr > /tmp/README.md.out 2>/tmp/d.err &&
        bash scripts/run.sh -l /tmp/README.md.vdr 2>/dev/null &&
        cmp README.md /tmp/README.md.out && echo 'round trip through standard input identical'" ||
        { tail -5 "$root/tmp/c.err" "$root/tmp/d.err"; return 1; }
}

run_tests() {
    local status=0
    in_root "cd /root/vandrel && timeout -k 30 90m bash scripts/test.sh" >"$work/test.log" 2>&1 ||
        status=$?
    cp "$work/test.log" "$cache/last-test.log" 2>/dev/null || true
    grep -E '^([0-9]+ passed|100% tests passed|[0-9]+% tests passed|The following tests FAILED|fuzz:|all tests passed|.*\*\*\*Failed)' "$work/test.log" || true
    [ "$status" -eq 0 ] || { echo "--- last lines of the log (all of it: $cache/last-test.log)"; tail -n 40 "$work/test.log"; }
    return "$status"
}

main() {
    echo "fresh root check of ${src}${ref:+ at $ref}, $(date -u '+%Y-%m-%d %H:%M UTC')"
    step "pristine $suite minbase root" prepare_root || { summary; exit 1; }
    step "apt-get install git (as a new user would)" install_git || { summary; exit 1; }
    step "git clone" clone || { summary; exit 1; }
    step "setup.sh without root and sudo: status 77, the commands" setup_unprivileged || true
    step "bash scripts/run.sh (on a terminal: the demo)" run_demo || true
    step "bash scripts/run.sh < README.md, then -dc" run_filter || true
    step "bash scripts/test.sh" run_tests || true
    summary
    exit "$overall"
}
# Everything above is read before the first step starts, so editing this file (a merge,
# say) while a check runs does not change the running check.
main
