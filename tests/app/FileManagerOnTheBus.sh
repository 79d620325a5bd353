#!/bin/bash
# org.freedesktop.FileManager1 of the real program on a session bus of its
# own, called with dbus-send as other programs call it: left unchosen,
# Kestrove neither holds the name nor leaves an activation file; chosen for
# folders, it holds the name and answers, and once it has quit a "show in
# folder" request starts it through the activation file it wrote.
# Usage: FileManagerOnTheBus.sh KESTROVE DESKTOP-ENTRY DESKTOP-ID
set -u
KESTROVE=$1
ENTRY=$2
ID=$3
if [ -z "${FILE_MANAGER_TEST_WORK:-}" ]; then
    # The bus is started inside the private home, so that it reads the
    # activation files of that home only (never another file manager's,
    # installed on the machine).
    work=$(mktemp -d)
    export FILE_MANAGER_TEST_WORK=$work
    export HOME=$work/home
    export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
    export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=offscreen
    export XDG_DATA_DIRS=/usr/share XDG_CONFIG_DIRS=/etc/xdg
    # The entry names the program by its name, found on the PATH as an
    # installed one is (xdg-mime passes over a default it can't find there,
    # and answers with another file manager installed on the machine).
    PATH="$(cd "$(dirname "$KESTROVE")" && pwd):$PATH"
    export PATH
    unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
    mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
    chmod 700 "$XDG_RUNTIME_DIR"
    bash "$(dirname "$0")/../common/private-bus.sh" --caller-home \
        --services "$XDG_DATA_HOME/dbus-1/services" -- bash "$0" "$@"
    status=$?
    rm -rf "$work"
    exit $status
fi
work=$FILE_MANAGER_TEST_WORK
started=
cleanup() {
    [ -n "$started" ] && kill "$started" 2>/dev/null && wait "$started" 2>/dev/null
    stop_activated
}
trap cleanup EXIT
fail() {
    echo "FAIL  $*"
    exit 1
}

name=org.freedesktop.FileManager1
activation=$XDG_DATA_HOME/dbus-1/services/$name.service
cp "$ENTRY" "$XDG_DATA_HOME/applications/$ID"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true\nMimeType=inode/directory;\n' \
    >"$XDG_DATA_HOME/applications/other.desktop"
mkdir -p "$work/f/sub"
touch "$work/f/sub/report.txt"

owner_of() {
    dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetNameOwner string:"$1" 2>/dev/null | tr -d ' '
}
# Waits (at most 60 s) for the name to have an owner.
wait_owned() {
    for _ in $(seq 600); do
        [ -n "$(owner_of "$1")" ] && return 0
        sleep 0.1
    done
    return 1
}
# Waits until the process on the bus serves the FileManager1 object.
wait_served() {
    for _ in $(seq 600); do
        dbus-send --session --print-reply --dest="$1" /org/freedesktop/FileManager1 \
            org.freedesktop.DBus.Introspectable.Introspect 2>/dev/null | grep -q "org.freedesktop.FileManager1" &&
            return 0
        sleep 0.1
    done
    return 1
}
show_items() {
    dbus-send --session --print-reply --reply-timeout=60000 --dest=$name /org/freedesktop/FileManager1 \
        org.freedesktop.FileManager1.ShowItems array:string:"file://$work/f/sub/report.txt" string:""
}
stop_activated() {
    local pid
    pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID string:$name 2>/dev/null | awk '{print $2}')
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
}
start_kestrove() {
    "$KESTROVE" >"$work/kestrove.log" 2>&1 &
    started=$!
    wait_owned org.kestrove.Kestrove1 || fail "Kestrove did not start ($1): $(cat "$work/kestrove.log")"
    unique=$(owner_of org.kestrove.Kestrove1)
    wait_served "$unique" || fail "Kestrove serves no FileManager1 object ($1)"
}
quit_kestrove() {
    kill "$started"
    wait "$started" 2>/dev/null
    started=
    for _ in $(seq 600); do
        [ -z "$(owner_of org.kestrove.Kestrove1)" ] && return 0
        sleep 0.1
    done
    fail "Kestrove did not quit"
}

# Unchosen: another file manager opens folders.
xdg-mime default other.desktop inode/directory
start_kestrove "unchosen"
[ -z "$(owner_of $name)" ] || fail "Kestrove took $name though it was not chosen"
[ -e "$activation" ] && fail "an activation file was written though Kestrove was not chosen"
show_items >/dev/null 2>&1 && fail "ShowItems was answered though nobody was chosen"
quit_kestrove

# Chosen: Kestrove holds the name, answers, and writes its activation file.
xdg-mime default "$ID" inode/directory
start_kestrove "chosen"
wait_owned $name || fail "Kestrove did not take $name though it was chosen"
[ "$(owner_of $name)" = "$unique" ] || fail "$name is held by another connection"
show_items >/dev/null || fail "ShowItems was not answered"
grep -qx "Exec=\"$KESTROVE\"" "$activation" || fail "the activation file names no Kestrove: $(cat "$activation")"
quit_kestrove

# Not running: the request starts Kestrove, which answers it.
[ -z "$(owner_of $name)" ] || fail "$name is still held after Kestrove quit"
dbus-update-activation-environment HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME \
    XDG_RUNTIME_DIR QT_QPA_PLATFORM XDG_DATA_DIRS XDG_CONFIG_DIRS
show_items >/dev/null || fail "ShowItems did not start Kestrove"
echo "PASS"
