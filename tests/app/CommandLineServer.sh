#!/bin/bash
# Runs the command-line server test of the application's suite with a real
# GVfs: a session bus of its own (GVfs's daemons start on it, in a private
# runtime folder) and an ssh-agent for the loopback sshd's client key, since
# ssh reads keys from the passwd home, not $HOME. Ends with status 77
# (skipped) where GVfs or FUSE is missing. Usage: CommandLineServer.sh APP_TESTS
set -u
TESTS=$1
work=$(mktemp -d)
agent=
cleanup() {
    [ -n "$agent" ] && kill "$agent" 2>/dev/null
    if grep -q " $work/runtime/gvfs " /proc/self/mountinfo 2>/dev/null; then
        fusermount3 -u "$work/runtime/gvfs" 2>/dev/null || umount -l "$work/runtime/gvfs"
    fi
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
[ -x /usr/libexec/gvfsd ] && [ -x /usr/libexec/gvfsd-sftp ] || skip "GVfs's sftp back end isn't installed"
[ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "no /dev/fuse"
command -v dbus-run-session >/dev/null || skip "dbus-run-session isn't installed"
command -v ssh-agent >/dev/null || skip "ssh-agent isn't installed"
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR=$work/runtime SSH_AUTH_SOCK=$work/agent.sock KESTROVE_TEST_GVFS_BUS=1
unset GIO_USE_VFS
agent=$(ssh-agent -a "$SSH_AUTH_SOCK" -s | sed -n 's/^SSH_AGENT_PID=\([0-9]*\);.*/\1/p')
[ -n "$agent" ] || fail "ssh-agent didn't start"
out=$(dbus-run-session -- "$TESTS" --gtest_filter='CommandLineServer.*' 2>&1) || fail "$out"
if echo "$out" | grep -q "SKIPPED"; then fail "$out"; fi
echo "$out" | grep -q "PASSED.*1 test" || fail "$out"
echo "PASS"
