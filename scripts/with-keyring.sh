#!/usr/bin/env bash
# Runs a command with an unlocked gnome-keyring on the current D-Bus session,
# its data under a throw-away folder, and stops the keyring afterwards.
set -uo pipefail
if command -v gnome-keyring-daemon >/dev/null && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  keyring_home="$(mktemp -d)"
  mkdir -m 0700 "$keyring_home/runtime"
  # A new login keyring, unlocked with a one-off random password read from
  # standard input (an empty one makes the daemon ask through a prompter,
  # which a test session does not have).
  password="$(head -c 18 /dev/urandom | base64)"
  eval "$(printf '%s' "$password" | XDG_DATA_HOME="$keyring_home" XDG_RUNTIME_DIR="$keyring_home/runtime" \
    gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  unset password
  keyring_pid="$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}')"
  "$@"
  rc=$?
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null
  rm -rf "$keyring_home"
  exit $rc
fi
exec "$@"
