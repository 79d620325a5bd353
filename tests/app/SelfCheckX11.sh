#!/bin/bash
# The whole self-check on a real X server (Xvfb) with a window manager
# (openbox) managing its windows: activation and keyboard focus go as on a
# desktop, not as the offscreen platform grants them.
# Usage: SelfCheckX11.sh CMAKE RUNNER [-Dvariable=value...]
set -u
CMAKE=$1
RUNNER=$2
shift 2
. "$(dirname "$0")/XvfbDisplay.sh"
command -v openbox >/dev/null || fail "openbox, the window manager of this run, isn't installed"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
on_exit+=("kill $wm 2>/dev/null")
# The window manager owns the screen once it has selected its root window's
# substructure: a moment after it starts.
for _ in $(seq 50); do
    kill -0 "$wm" 2>/dev/null || fail "openbox ended at once: $(cat "$work/openbox.log")"
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
    sleep 0.1
done
"$CMAKE" -DPLATFORM=xcb "$@" -P "$RUNNER"
