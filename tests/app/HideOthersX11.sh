#!/bin/bash
# Hide Others and Show All of the application's suite on a real X11 display
# (Xvfb, no window manager: the test plays one); offscreen the test only sees
# the item off. Usage: HideOthersX11.sh APP_TESTS
set -u
TESTS=$1
. "$(dirname "$0")/XvfbDisplay.sh"
export QT_QPA_PLATFORM=xcb
out=$("$TESTS" --gtest_filter='HideOthers.*' 2>&1) || fail "$out"
if echo "$out" | grep -q "SKIPPED"; then fail "$out"; fi
echo "$out" | grep -q "PASSED.*1 test" || fail "$out"
echo "PASS"
