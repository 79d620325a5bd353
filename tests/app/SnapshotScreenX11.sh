#!/bin/bash
# A screenshot run on a real X11 display (Xvfb): with KESTROVE_SCREENSHOT set
# it writes a second picture, the window as the X server shows it, beside
# the first as "NAME-screen.png"; without it, only the first.
# Usage: SnapshotScreenX11.sh KESTROVE
set -u
KESTROVE=$1
. "$(dirname "$0")/XvfbDisplay.sh"
size() { # width x height of a PNG
    od -An -tu1 -j16 -N8 "$1" | awk '{printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}'
}

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp QT_QPA_PLATFORM=xcb
mkdir -p "$HOME/Documents" "$XDG_RUNTIME_DIR" "$TMPDIR" "$work/out"
chmod 700 "$XDG_RUNTIME_DIR"
echo "notes" >"$HOME/Documents/notes.txt"

KESTROVE_SCREENSHOT=1 timeout 60 "$KESTROVE" --snapshot "$work/out/plain.png" \
    --actions "size:900x600,go:$HOME/Documents" --scale 1 >/dev/null 2>&1 || fail "the run with a second picture failed"
[ -s "$work/out/plain.png" ] || fail "no first picture"
[ -s "$work/out/plain-screen.png" ] || fail "no second picture"
[ "$(size "$work/out/plain-screen.png")" = "900x600" ] || fail "the second picture is $(size "$work/out/plain-screen.png")"
# The screen's picture shows the window, not a blank: it has many colours.
colours=$(od -An -tx1 -v "$work/out/plain-screen.png" | wc -c)
[ "$colours" -gt 20000 ] || fail "the second picture looks empty"

timeout 60 "$KESTROVE" --snapshot "$work/out/only.png" --actions "size:900x600" --scale 1 >/dev/null 2>&1 ||
    fail "the plain run failed"
[ -s "$work/out/only.png" ] || fail "no picture without the variable"
[ -e "$work/out/only-screen.png" ] && fail "a second picture without the variable"
echo "PASS"
