#!/usr/bin/env bash
# Builds the benchmarks, makes their fixtures and runs each one beside its
# reference tool in one run, printing the ratios. Each area adds a script to
# bench/compare.d/; this runs them in name order.
#   bench/compare.sh [filter]   (filter: run only parts whose file name contains it)
# Every part runs as on a desktop: on a session bus of the run's own on which
# the desktop's daemons (GVfs and its metadata service, gvfsd-metadata) are
# running, with a data folder of the run's own where that service keeps its
# store. Each row's median ratio is kept in $KESTROVE_BENCH_FIXTURES/figures.tsv;
# a row more than 20 % slower (its median ratio) than the figure recorded by
# the last run is reported at the end.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ -z "${KESTROVE_BENCH_SESSION:-}" ] && command -v dbus-run-session >/dev/null; then
  session_data="$(mktemp -d "${TMPDIR:-/tmp}/kestrove-bench-session-XXXXXX")"
  mkdir -p "$session_data/data"
  status=0
  # GVfs's FUSE bridge stays off: it would mount itself in the user's own
  # ~/.cache/gvfs and leave a dead mount there when the run's bus ends.
  KESTROVE_BENCH_SESSION="$session_data" XDG_DATA_HOME="$session_data/data" GVFS_DISABLE_FUSE=1 \
    dbus-run-session -- bash "$0" "$@" || status=$?
  rm -rf "$session_data"
  exit "$status"
fi
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # Started up front, as a desktop session has them, not on first use.
  for service in org.gtk.vfs.Daemon org.gtk.vfs.Metadata; do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.StartServiceByName "$service" 0 >/dev/null 2>&1 ||
      echo "($service could not be started on the session bus)"
  done
else
  echo "(no session bus: the rows run without the desktop's daemons)"
fi

export KESTROVE_BUILD_DIR="${KESTROVE_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$KESTROVE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVE_TESTS=OFF >/dev/null
cmake --build "$KESTROVE_BUILD_DIR" -j "$(nproc)" >/dev/null
export KESTROVE_BENCH_BIN="$KESTROVE_BUILD_DIR/bench"
export KESTROVE_BENCH_FIXTURES="${KESTROVE_BENCH_FIXTURES:-/var/tmp/kestrove-bench}"
mkdir -p "$KESTROVE_BENCH_FIXTURES"
output="$(mktemp)"
part_output="$(mktemp)"
trap 'rm -f "$output" "$part_output"' EXIT
for part in "$root"/bench/compare.d/*.sh; do
  [ -e "$part" ] || continue
  name="$(basename "$part" .sh)"
  case "$name.sh" in *"${1:-}"*) ;; *) continue ;; esac
  echo "== $name"
  bash "$part" 2>&1 | tee "$part_output"
  sed "s/^/$name\t/" "$part_output" >>"$output"
done
bash "$root/bench/compare-figures.sh" "$output" "$KESTROVE_BENCH_FIXTURES/figures.tsv"
