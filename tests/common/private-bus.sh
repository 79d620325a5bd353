#!/usr/bin/env bash
# Runs a command on a session bus of its own, made for tests: whatever else
# is installed on the machine, the only services the bus can start are the
# desktop's file layer (GVfs's daemons, dconf) and those in the folders given
# with --services. Another file manager's org.freedesktop.FileManager1, say,
# is never started. The services it starts run with a throw-away home and
# XDG folders, mount nothing through FUSE and end with the bus, so nothing
# of a run is left in the user's home. The command itself keeps the
# caller's environment, with the bus's address. With --caller-home the
# services get the caller's home and folders too (a test that made a private
# home of its own and wants what the bus starts to live in it).
# Usage: private-bus.sh [--services DIR]... [--caller-home] [--] COMMAND [ARG...]
set -uo pipefail

service_dirs=()
caller_home=
while [ $# -gt 0 ]; do
  case "$1" in
    --services) service_dirs+=("$2"); shift 2 ;;
    --caller-home) caller_home=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: private-bus.sh [--services DIR]... [--caller-home] [--] COMMAND [ARG...]" >&2; exit 2; }
command -v dbus-run-session >/dev/null || { echo "dbus-run-session isn't installed (package dbus)" >&2; exit 2; }

bus="$(mktemp -d "${TMPDIR:-/tmp}/kestrove-bus.XXXXXX")"
services="$bus/services"
mkdir -p "$services" "$bus/home/.config" "$bus/home/.local/share" "$bus/home/.cache" "$bus/home/.local/state"
mkdir -m 0700 "$bus/runtime"

# The desktop's file layer, as every desktop session has it.
for file in /usr/share/dbus-1/services/org.gtk.vfs.*.service /usr/share/dbus-1/services/ca.desrt.dconf.service; do
  [ -f "$file" ] && cp "$file" "$services/"
done

escape() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' <<<"$1"; }
{
  echo '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
  echo ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
  echo '<busconfig><type>session</type><keep_umask/>'
  echo "<listen>unix:dir=$(escape "$bus")</listen><auth>EXTERNAL</auth>"
  echo "<servicedir>$(escape "$services")</servicedir>"
  for dir in "${service_dirs[@]}"; do
    mkdir -p "$dir"
    echo "<servicedir>$(escape "$dir")</servicedir>"
  done
  # A session bus's limits (dbus's session configuration sets them), not
  # the low defaults of a bus without them: a test may have thousands of
  # calls in flight.
  for limit in max_incoming_bytes=1000000000 max_outgoing_bytes=1000000000 max_message_size=1000000000 \
      service_start_timeout=120000 max_completed_connections=100000 max_connections_per_user=100000 \
      max_pending_service_starts=10000 max_names_per_connection=50000 max_match_rules_per_connection=50000 \
      max_replies_per_connection=50000; do
    echo "<limit name=\"${limit%%=*}\">${limit#*=}</limit>"
  done
  echo '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
  echo '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>'
} >"$bus/bus.conf"

# The command gets back the caller's own home and folders; the bus (and so
# every service it starts) keeps the throw-away ones.
restore=()
for name in HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR GVFS_DISABLE_FUSE; do
  if [ -n "${!name+x}" ]; then restore+=("$name=${!name}"); else restore=(-u "$name" "${restore[@]}"); fi
done

if [ -n "$caller_home" ]; then
  GVFS_DISABLE_FUSE=1 dbus-run-session --config-file="$bus/bus.conf" -- env "${restore[@]}" "$@"
  status=$?
else
  HOME="$bus/home" XDG_CONFIG_HOME="$bus/home/.config" XDG_DATA_HOME="$bus/home/.local/share" \
    XDG_CACHE_HOME="$bus/home/.cache" XDG_STATE_HOME="$bus/home/.local/state" XDG_RUNTIME_DIR="$bus/runtime" \
    GVFS_DISABLE_FUSE=1 \
    dbus-run-session --config-file="$bus/bus.conf" -- env "${restore[@]}" "$@"
  status=$?
fi

# dbus-run-session ends the bus; a service it started that outlived it is
# ended here (the bus gives each one its address in DBUS_STARTER_ADDRESS),
# and anything mounted under the throw-away folders is let go before they go.
for pid in $(pgrep -U "$(id -u)" 2>/dev/null); do
  { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qF "DBUS_STARTER_ADDRESS=unix:path=$bus/" &&
    kill -TERM "$pid" 2>/dev/null
done
if command -v findmnt >/dev/null; then
  findmnt -rn -o TARGET | while read -r target; do
    case "$target" in "$bus"/*) fusermount3 -uz "$target" 2>/dev/null || umount -l "$target" 2>/dev/null ;; esac
  done
fi
rm -rf "$bus" 2>/dev/null
exit "$status"
