#!/bin/bash
# Activation tokens from a real compositor that hands them out: a private
# headless sway (its own runtime folder, no input devices, pixman drawing),
# then the application suite's tests for it there. sway refuses to run as
# root, so when the tests run as root both run as "nobody". Ends with status
# 77 (skipped) when sway can't start.
# Usage: ActivatingCompositor.sh APP_TESTS
set -u
TESTS=$1
work=$(mktemp -d)
sway_pid=
cleanup() {
    [ -n "$sway_pid" ] && kill "$sway_pid" 2>/dev/null && wait "$sway_pid" 2>/dev/null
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

command -v sway >/dev/null || skip "sway isn't installed"
as=()
if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || skip "setpriv isn't installed"
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 0755 "$work"
fi
mkdir -m 0700 "$work/runtime"
printf 'output HEADLESS-1 resolution 1280x800\n' >"$work/config"
[ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$work/runtime" "$work/config"
"${as[@]}" env -i PATH=/usr/bin:/bin HOME="$work" XDG_RUNTIME_DIR="$work/runtime" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$work/config" >"$work/sway.log" 2>&1 &
sway_pid=$!
socket=
for _ in $(seq 100); do
    socket=$(ls "$work/runtime" 2>/dev/null | grep -m1 '^wayland-[0-9]*$')
    [ -n "$socket" ] && break
    kill -0 "$sway_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$socket" ] || skip "sway didn't start: $(tail -3 "$work/sway.log" 2>/dev/null)"

# A full path: the test program gives itself a runtime folder of its own.
out=$("${as[@]}" env WAYLAND_DISPLAY="$work/runtime/$socket" QT_QPA_PLATFORM=wayland \
    QT_WAYLAND_DISABLE_WINDOWDECORATION=1 KESTROVE_TEST_ACTIVATING_COMPOSITOR=1 \
    "$TESTS" --gtest_filter='ActivatingCompositor.*' 2>&1) || fail "$out"
if echo "$out" | grep -q "SKIPPED"; then fail "$out"; fi
echo "$out" | grep -q "PASSED.*1 test" || fail "$out"
echo "PASS"
