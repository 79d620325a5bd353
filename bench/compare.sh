#!/usr/bin/env bash
# Builds the benchmarks, makes their fixtures and runs each one beside its
# reference tool in one run, printing the ratios. Each area adds a script to
# bench/compare.d/; this runs them in name order.
#   bench/compare.sh [filter]   (filter: run only parts whose file name contains it)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export KESTROVE_BUILD_DIR="${KESTROVE_BUILD_DIR:-$root/build-bench}"
cmake -S "$root" -B "$KESTROVE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTROVE_TESTS=OFF >/dev/null
cmake --build "$KESTROVE_BUILD_DIR" -j "$(nproc)" >/dev/null
export KESTROVE_BENCH_BIN="$KESTROVE_BUILD_DIR/bench"
export KESTROVE_BENCH_FIXTURES="${KESTROVE_BENCH_FIXTURES:-/var/tmp/kestrove-bench}"
mkdir -p "$KESTROVE_BENCH_FIXTURES"
for part in "$root"/bench/compare.d/*.sh; do
  [ -e "$part" ] || continue
  case "$(basename "$part")" in *"${1:-}"*) ;; *) continue ;; esac
  echo "== $(basename "$part" .sh)"
  bash "$part"
done
