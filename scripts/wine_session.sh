# Sourced by the scripts that run the Windows programs under Wine: a private X server
# (Xvfb) and a Wine prefix with a Japanese locale, so that the window's texts render.
#
#   wine_session_start PREFIX_DIR   start Xvfb, point DISPLAY at it, make the prefix ready
#   wine_run SECONDS LOG CMD...     run a Wine command, output to LOG (never to a pipe:
#                                   wineserver would inherit it), killed after SECONDS
#   wine_session_stop               end every Wine process of the prefix (the wineserver, kept
#                                   running for the session, included) and the X server
#
# The order matters: the first Wine process of a prefix starts the desktop on the DISPLAY of
# that moment, so any old wineserver of the prefix is ended before Xvfb is pointed at.

wine_session_start() {
    export WINEPREFIX=$1 WINEDEBUG=-all WINEARCH=win32
    export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
    export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8
    wine_session_log=$(mktemp -d)
    mkdir -p "$(dirname "$WINEPREFIX")"
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
        3>"$wine_session_log/display" >"$wine_session_log/xvfb.log" 2>&1 &
    wine_session_xvfb=$!
    local i
    for i in $(seq 100); do
        [ -s "$wine_session_log/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$wine_session_log/display" ]; then
        echo "wine_session: Xvfb did not start" >&2
        cat "$wine_session_log/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$(head -n1 "$wine_session_log/display")"
    # A wineserver that stays up for the whole session: one that exits when its last client
    # does can be caught shutting down by the next wine process, which then fails with
    # "recvmsg: connection reset". wine_session_stop ends it.
    timeout 30 wineserver -p </dev/null >"$wine_session_log/wineserver.log" 2>&1 || true
    # A new prefix takes tens of seconds (registry, fonts); an existing one a moment.
    wine_run 240 "$wine_session_log/wineboot.log" wineboot -i || {
        echo "wine_session: wineboot failed" >&2
        cat "$wine_session_log/wineboot.log" >&2
        return 1
    }
}

wine_run() {
    local seconds=$1 log=$2
    shift 2
    timeout -k 5 "$seconds" "$@" </dev/null >"$log" 2>&1
}

wine_session_stop() {
    timeout 30 wineserver -k >/dev/null 2>&1 || true
    if [ -n "${wine_session_xvfb:-}" ]; then
        kill "$wine_session_xvfb" 2>/dev/null || true
        wait "$wine_session_xvfb" 2>/dev/null || true
        wine_session_xvfb=
    fi
    [ -n "${wine_session_log:-}" ] && rm -rf "$wine_session_log"
    wine_session_log=
}
