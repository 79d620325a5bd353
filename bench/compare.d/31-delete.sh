#!/usr/bin/env bash
# Delete Immediately of a tree of 100,000 files in 500 folders (the search
# fixture, copied afresh before each run outside the timing) beside
# `rm -rf`, rounds alternating; min/median/max of the per-round ratios
# (below 1: ours is faster). Expects KESTROVE_BENCH_BIN and
# KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}"
tree="${KESTROVE_BENCH_FIXTURES:?}/search-100k"
rounds="${KESTROVE_DELETE_ROUNDS:-5}"

source "$(dirname "$0")/../compare-common.sh"
ensure_fixture "$tree" "$bin/SearchBench" --make-tree "$tree"
work="${KESTROVE_BENCH_FIXTURES}/delete-work"
trap 'rm -rf "$work"' EXIT
prepare() {
  rm -rf "$work"
  mkdir -p "$work"
  cp -a "$tree" "$work/tree"
  sync
}
# One checked run first: everything must be gone.
prepare
"$bin/CopyBench" --delete "$work/tree"
if [ -e "$work/tree" ]; then echo "delete left $(find "$work/tree" | wc -l) entries"; exit 1; fi
read -r ours ref lo mid hi <<<"$(alternate_ratio prepare "'$bin/CopyBench' --delete '$work/tree'" "rm -rf '$work/tree'")"
printf '100,000 files: ours %9.1f ms  rm -rf %9.1f ms  ratio min %s median %s max %s (target <= 0.8, %d rounds)\n' \
  "$ours" "$ref" "$lo" "$mid" "$hi" "$rounds"
