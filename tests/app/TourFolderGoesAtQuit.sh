#!/bin/bash
# The tour's demo folder goes when the program ends with the tour still open
# (a screenshot run of the tour's welcome), and it never was in the shared
# temporary folder. Usage: TourFolderGoesAtQuit.sh KESTROVE
set -u
KESTROVE=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL  $*"
    exit 1
}
export HOME=$work/home TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$KESTROVE" --snapshot "$work/tour.png" --actions "polish:tour:0,sleep:2" >"$work/log" 2>&1 ||
    fail "the screenshot run ended with $?: $(cat "$work/log")"
[ -s "$work/tour.png" ] || fail "no picture of the tour"
left=$(find "$work" -name "Kestrove Tour")
[ -z "$left" ] || fail "the tour's folder is left at $left"
echo "PASS"
