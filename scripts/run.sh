#!/usr/bin/env bash
# Builds Kestrove (Release) and starts it. On a fresh machine it first
# installs what the build needs. Extra arguments go to `kestrove`, e.g.
#   scripts/run.sh ~/Documents
#   scripts/run.sh --snapshot /tmp/k.png --actions go:/usr/share
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTROVE_RUN_BUILD_DIR:-$root/build-release}"

"$root/scripts/install-deps.sh" >&2

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVE_TESTS=OFF -DKESTROVE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrove kestrove-selfcheck kestrove-admin-helper kestrove-widget >&2

exec "$build/bin/kestrove" "$@"
