# Helpers of the tool's process tests, sourced by each script: a scratch directory removed at
# exit, a bounded run of the tool that records its exit status, output and messages, and
# checks that count failures. Usage of a script: bash SCRIPT PATH_TO_VANDREL
set -u
VANDREL=$(realpath "${1:?usage: $0 path/to/vandrel}")
scratch=$(mktemp -d)
chmod 755 "$scratch" # reachable for the unprivileged runs of the permission tests
failures=0
cleanup_hooks=()
cleanup() {
    local hook
    for hook in "${cleanup_hooks[@]}"; do eval "$hook"; done
    rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch"

# run ARGS...: runs the tool with no standard input; sets rc and err (standard error) and
# leaves standard output in $scratch/.out.
run() {
    timeout 60 "$VANDREL" "$@" </dev/null >"$scratch/.out" 2>"$scratch/.err"
    rc=$?
    err=$(cat "$scratch/.err")
}

# run_in FILE ARGS...: as run, with FILE as standard input.
run_in() {
    local input=$1
    shift
    timeout 60 "$VANDREL" "$@" <"$input" >"$scratch/.out" 2>"$scratch/.err"
    rc=$?
    err=$(cat "$scratch/.err")
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# expect WHAT RC [TEXT]: the last run exited with RC and, when TEXT is given, its standard
# error contains TEXT.
expect() {
    local what=$1 want_rc=$2 text=${3-}
    [ "$rc" -eq "$want_rc" ] || fail "$what: exit status $rc, expected $want_rc (stderr: $err)"
    if [ -n "$text" ] && [[ "$err" != *"$text"* ]]; then
        fail "$what: stderr lacks '$text': $err"
    fi
}

same() { # same WHAT A B: files A and B are identical
    cmp -s "$2" "$3" || fail "$1: $2 and $3 differ"
}

absent() { # absent WHAT PATH...: none of the paths exists
    local what=$1 p
    shift
    for p in "$@"; do [ ! -e "$p" ] || fail "$what: $p exists"; done
}

codecs="j4r9 mo7k"

# A text fixture and an incompressible one.
seq 1 3000 | sed 's/$/ lines of text that repeat a little/' >text.txt
head -c 100000 /dev/urandom >noise.bin

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed"
        exit 1
    fi
    echo "all checks passed"
    exit 0
}
