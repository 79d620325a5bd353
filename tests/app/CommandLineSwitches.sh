#!/bin/bash
# The program's answers that need no display: --help and --version print and
# exit 0, and an address of a kind it doesn't open is refused with a message
# and exit status 2, before any window or running Kestrove is involved.
# Usage: CommandLineSwitches.sh KESTROVE
set -u
KESTROVE=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL  $*"
    exit 1
}

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Each: the arguments, the status wanted, a text the output must hold.
check() {
    local want=$1 text=$2 stream=$3
    shift 3
    "$KESTROVE" "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [ "$got" = "$want" ] || fail "kestrove $* exited with $got, not $want: $(cat "$work/err")"
    grep -qF -- "$text" "$work/$stream" || fail "kestrove $* printed no \"$text\" on $stream: $(cat "$work/$stream")"
}
check 0 "Usage: kestrove" out --help
check 0 "sftp://" out --help
check 0 "latest-download" out --help
check 0 "Usage: kestrove" out -h
check 0 "Usage: kestrove" out /tmp --help
check 0 "Kestrove " out --version
grep -qxE "Kestrove [0-9]+(\.[0-9]+)*" "$work/out" || fail "--version printed: $(cat "$work/out")"
check 2 "gopher:" err gopher://example.org/1
check 2 "HTTPS:" err /tmp HTTPS://example.org/
[ -s "$work/out" ] && fail "a refused address printed on standard output: $(cat "$work/out")"
# Nothing was started for any of them: no instance's socket, no settings.
[ -z "$(ls -A "$XDG_RUNTIME_DIR")" ] || fail "a run left $(ls -A "$XDG_RUNTIME_DIR") in the runtime folder"
[ -e "$XDG_CONFIG_HOME/Kestrove" ] && fail "a run wrote settings"
echo "PASS"
