#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current D-Bus session,
# its data under a throw-away folder, and stops the keyring afterwards.
set -uo pipefail
if command -v gnome-keyring-daemon >/dev/null && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  keyring_home="$(mktemp -d)"
  export XDG_DATA_HOME_KEYRING="$keyring_home"
  eval "$(printf '' | XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  eval "$(XDG_DATA_HOME="$keyring_home" gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
  "$@"
  rc=$?
  [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null
  rm -rf "$keyring_home"
  exit $rc
fi
exec "$@"
