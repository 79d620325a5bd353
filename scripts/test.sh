#!/usr/bin/env bash
# Builds Kestrove and runs every test. On a fresh machine it first installs
# what the build needs. The tests run inside a private D-Bus session with an
# unlocked throw-away keyring; servers (sshd, WebDAV, S3) are started by the
# tests themselves. Extra arguments go to ctest (e.g. -R Remote).
# Each phase's wall and CPU time is printed as it ends.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KESTROVE_BUILD_DIR:-$root/build}"

# "== <phase>: <wall> s wall, <cpu> s CPU" when a phase ends (CPU: user +
# system time of the commands it ran). `times` must run in this shell, not
# in a subshell, which would count only its own children.
times_file="$(mktemp)"
trap 'rm -f "$times_file" "$times_file.start"' EXIT
phase_start() {
  phase_wall=$SECONDS
  times >"$times_file.start"
}
phase_end() {
  times >"$times_file"
  echo "== $1: $((SECONDS - phase_wall)) s wall, $(awk 'FNR == 2 { gsub(/[ms]/, " "); t[NR > FNR] = $1 * 60 + $2 + $3 * 60 + $4 }
    END { printf "%.0f", t[1] - t[0] }' "$times_file.start" "$times_file") s CPU" >&2
}

phase_start
"$root/scripts/install-deps.sh" --tests
phase_end "install"

# A full build's objects must fit in the compiler cache, or the next run
# finds them evicted; a larger limit already set is kept.
if command -v ccache >/dev/null && [ -z "${CCACHE_MAXSIZE:-}" ]; then
  limit="$(numfmt --from=auto "$(ccache --get-config max_size)" 2>/dev/null || echo 0)"
  if [ "$limit" != 0 ] && [ "$limit" -lt 20000000000 ]; then
    export CCACHE_MAXSIZE=20G
  fi
fi

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
jobs="$(nproc)"

phase_start
# CI (KESTROVE_CI set) builds with warnings as errors, so the build stays
# free of them.
werror=OFF
[ -n "${KESTROVE_CI:-}" ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVE_WERROR="$werror" >/dev/null
phase_end "configure"

phase_start
cmake --build "$build" -j "$jobs"
phase_end "build"

run=(ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 "$@")
# Always a private session bus: the tests must never reach the desktop's own
# bus or keyring, nor start another program that happens to be installed
# (tests/common/private-bus.sh says what it can start). Without
# dbus-run-session the keyring tests skip.
unset DBUS_SESSION_BUS_ADDRESS
if command -v dbus-run-session >/dev/null; then
  run=(bash "$root/tests/common/private-bus.sh" -- bash "$root/scripts/with-keyring.sh" "${run[@]}")
fi
phase_start
status=0
"${run[@]}" || status=$?
phase_end "test"
exit "$status"
