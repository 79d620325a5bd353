#!/bin/bash
# The direct-save tests of the application's suite on a real X11 display
# (Xvfb, no window manager), where a drag travels between programs;
# offscreen they skip. Usage: DirectSaveX11.sh APP_TESTS
set -u
TESTS=$1
. "$(dirname "$0")/XvfbDisplay.sh"
export QT_QPA_PLATFORM=xcb
out=$("$TESTS" --gtest_filter='DirectSave.*:ServerDragX11Test.*' 2>&1) || fail "$out"
# On X11 nothing may skip.
if echo "$out" | grep -q "SKIPPED"; then fail "$out"; fi
echo "$out" | grep -q "PASSED.*2 tests" || fail "$out"
echo "PASS"
