#!/usr/bin/env bash
# Builds Kestrove and runs every test. On a fresh machine it first installs
# what the build needs. Tests that need a D-Bus session and a Secret Service
# get a private one here; servers (sshd, WebDAV, S3) are started by the tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTROVE_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"

export CCACHE_DIR="${CCACHE_DIR:-$root/.cache/ccache}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
jobs="$(nproc)"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs"

run_tests() {
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@"
}

if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  export -f run_tests
  export build jobs
  exec dbus-run-session -- bash "$root/scripts/with-keyring.sh" bash -c 'run_tests "$@"' _ "$@"
else
  exec bash "$root/scripts/with-keyring.sh" bash -c "$(declare -f run_tests); run_tests \"\$@\"" _ "$@"
fi
