#!/bin/bash
# Runs a command where the system bus has a login manager to ask. Where the
# machine has no system bus (a container, a CI runner), a private one is made
# for the command, with a stand-in for logind's inhibitor list on it; where
# it has one with logind on it, the command asks the machine's own.
# Usage: WithLoginManager.sh STAND_IN COMMAND [ARGUMENT...]
set -u
STAND_IN=$1
shift
# A system bus whose logind answers (running, or started on demand) is the
# machine's own to ask; a bus without one gets the stand-in like no bus.
system_has_logind() {
    local names
    names=$(dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.ListNames 2>/dev/null
        dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.ListActivatableNames 2>/dev/null) || true
    grep -q '"org.freedesktop.login1"' <<<"$names"
}
if { [ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || [ -S /run/dbus/system_bus_socket ]; } && system_has_logind; then
    exec "$@"
fi
work=$(mktemp -d)
bus_pid=
stand_in_pid=
cleanup() {
    [ -n "$stand_in_pid" ] && kill "$stand_in_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
dbus-daemon --session --nofork --address="unix:path=$work/system_bus" --print-address=3 3>"$work/address" \
    >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/address" ] && break; sleep 0.05; done
if [ ! -s "$work/address" ]; then
    echo "WithLoginManager: the private system bus didn't start" >&2
    exit 1
fi
export DBUS_SYSTEM_BUS_ADDRESS=$(head -1 "$work/address")
# Its input is a pipe this script holds open, so it ends with the script.
mkfifo "$work/input"
"$STAND_IN" <"$work/input" >"$work/ready" 2>&1 &
stand_in_pid=$!
exec 4>"$work/input"
for _ in $(seq 100); do grep -q ready "$work/ready" 2>/dev/null && break; sleep 0.05; done
if ! grep -q ready "$work/ready"; then
    echo "WithLoginManager: the login manager's stand-in didn't start" >&2
    exit 1
fi
"$@"
