#!/usr/bin/env bash
# Builds Kestrove and runs every test. On a fresh machine it first installs
# what the build needs. The tests run inside a private D-Bus session with an
# unlocked throw-away keyring; servers (sshd, WebDAV, S3) are started by the
# tests themselves. Extra arguments go to ctest (e.g. -R Remote).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTROVE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh" --tests

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
jobs="$(nproc)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

run=(ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@")
# Always a private session bus: the tests must never reach the desktop's own
# bus or keyring. Without dbus-run-session the keyring tests skip.
unset DBUS_SESSION_BUS_ADDRESS
if command -v dbus-run-session >/dev/null; then
  exec dbus-run-session -- bash "$root/scripts/with-keyring.sh" "${run[@]}"
fi
exec "${run[@]}"
