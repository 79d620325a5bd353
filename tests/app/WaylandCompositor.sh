#!/bin/bash
# The window under a real Wayland compositor: a private weston (its own
# XDG_RUNTIME_DIR, a plain background of one colour and no panel, pixman
# drawing, screenshots allowed) whose seat is fed from an X11 display of its
# own (Xvfb, where xdotool moves and presses the pointer),
# then the application suite's Wayland tests and the self-check's window
# background group there, where Clear must see through. Ends with status 77
# (skipped) when weston can't start.
# Usage: WaylandCompositor.sh APP_TESTS CMAKE SELF_CHECK_RUN_SCRIPT -DNAME=VALUE...
set -u
TESTS=$1
CMAKE=$2
RUN_SCRIPT=$3
shift 3
work=$(mktemp -d)
weston_pid=
xvfb=
cleanup() {
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL  $*"
    exit 1
}
skip() {
    echo "SKIP  $*"
    # CI installs every tool this test uses: there a missing one is a failure.
    case "$*" in *install* | *missing*) [ -n "${KESTROVE_CI:-}" ] && exit 1 ;; esac
    exit 77
}

command -v weston >/dev/null || skip "weston isn't installed"
command -v weston-screenshooter >/dev/null || skip "weston-screenshooter isn't installed"
command -v Xvfb >/dev/null || skip "Xvfb isn't installed"
command -v xdotool >/dev/null || skip "xdotool isn't installed"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb didn't start"
seat_display=:$(cat "$work/display")
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime
# The tests find the window by this background colour.
cat >"$work/weston.ini" <<'INI'
[core]
idle-time=0

[shell]
background-color=0xff002244
panel-position=none
INI
DISPLAY=$seat_display weston --backend=x11-backend.so --config="$work/weston.ini" --debug --use-pixman \
    --width=1280 --height=800 --socket=kestrove-test --log="$work/weston.log" >/dev/null 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/kestrove-test" ] && break
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/kestrove-test" ] || skip "weston didn't start: $(tail -3 "$work/weston.log" 2>/dev/null)"

# A full path: the test program gives itself a runtime folder of its own.
export WAYLAND_DISPLAY=$XDG_RUNTIME_DIR/kestrove-test QT_QPA_PLATFORM=wayland QT_WAYLAND_DISABLE_WINDOWDECORATION=1
export KESTROVE_TEST_SEAT_DISPLAY=$seat_display
unset DISPLAY
out=$("$TESTS" --gtest_filter='WaylandCompositor.*' 2>&1) || fail "$out"
# Under the compositor nothing may skip.
if echo "$out" | grep -q "SKIPPED"; then fail "$out"; fi
echo "$out" | grep -q "PASSED.*3 tests" || fail "$out"

# The self-check's window background group, whose Clear check skips where
# nothing can see through (the rest of the arguments are the runner's).
e2e=$("$CMAKE" "$@" -DONLY=background -DPLATFORM=wayland -P "$RUN_SCRIPT" 2>&1) || fail "$e2e"
echo "$e2e" | grep -q 'PASS  Clear makes the window see-through' || fail "Clear wasn't checked: $e2e"
echo "$e2e" | grep -q 'PASS  Frosted stays solid where the desktop offers no blur' || fail "$e2e"
echo "PASS"
