# Sourced by the tests that need a real X11 display: makes the scratch
# folder $work, starts Xvfb (no window manager) and exports its DISPLAY, and
# removes both at exit. A script adds its own clean-up commands to
# `on_exit` (run first). `fail TEXT` prints a FAIL line and ends the test.
work=$(mktemp -d)
xvfb=
on_exit=()
cleanup() {
    local command
    for command in "${on_exit[@]}"; do eval "$command"; done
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
export DISPLAY=:$(cat "$work/display")
