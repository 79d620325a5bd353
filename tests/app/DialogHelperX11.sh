#!/bin/bash
# The dialog helper on a real X11 display (Xvfb, no window manager) and a
# session bus of its own (run under dbus-run-session): Ctrl+Alt+G pressed in
# another program's file dialog types the location key and pastes the active
# pane's folder, then Return; pressed in a window that is no file dialog it
# types nothing. Usage: DialogHelperX11.sh KESTROVE FAKE_FILE_DIALOG
set -u
KESTROVE=$1
FAKE=$2
. "$(dirname "$0")/XvfbDisplay.sh"
kestrove=
on_exit+=('[ -n "$kestrove" ] && kill "$kestrove" 2>/dev/null')

export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/the target's folder"
chmod 700 "$XDG_RUNTIME_DIR"

"$KESTROVE" "$work/the target's folder" >/dev/null 2>&1 &
kestrove=$!
# Its interface comes up after its window is drawn, after the key is grabbed.
for _ in $(seq 300); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.kestrove.Kestrove1 2>/dev/null | grep -q "boolean true" && break
    sleep 0.1
done

out=$("$FAKE" GtkFileChooserDialog "Open File" 20) || fail "no Return reached the file dialog: $out"
grep -qx "keys: ctrl+l ctrl+a ctrl+v return" <<<"$out" || fail "the file dialog got: $out"
grep -qxF "pasted: $work/the target's folder" <<<"$out" || fail "the file dialog got: $out"

out=$("$FAKE" "" "Notes — Editor" 3) && fail "keys reached a window that is no file dialog: $out"
grep -qx "keys: " <<<"$out" || fail "a window that is no file dialog got: $out"
echo "PASS"
