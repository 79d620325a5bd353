#!/bin/bash
# The primary-selection tests of the application's suite on a real X11
# display (Xvfb, no window manager), where the selection exists; offscreen
# they skip. Usage: PrimarySelectionX11.sh APP_TESTS
set -u
TESTS=$1
work=$(mktemp -d)
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL  $*"
    exit 1
}

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb didn't start"
export DISPLAY=:$(cat "$work/display") QT_QPA_PLATFORM=xcb
out=$("$TESTS" --gtest_filter='PrimarySelection.*' 2>&1) || fail "$out"
# On X11 nothing may skip.
if echo "$out" | grep -q "SKIPPED"; then fail "$out"; fi
echo "$out" | grep -q "PASSED.*2 tests" || fail "$out"
echo "PASS"
