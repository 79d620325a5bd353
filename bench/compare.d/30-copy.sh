#!/usr/bin/env bash
# Copying and moving with TransferEngine (journal and progress included):
#   one 1 GiB file                    vs cp (clones where the file system can, like cp --reflink=auto)
#   a tree of 20,000 small files      vs cp -a
#   a same-volume move of a folder    1,000 vs 100,000 entries (one rename either way)
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}"
fixture="${KESTROVE_BENCH_FIXTURES:?}/copy"
export KESTROVE_COPY_FIXTURES="$fixture"
reps=5

source "$(dirname "$0")/../compare-common.sh"
ensure_fixture "$fixture" "$bin/CopyBench" --make-fixtures "$fixture"
work="$fixture/work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Median wall time in ms of a command over $reps runs; the target is removed
# and the disk synced before each run, outside the timing.
time_copy() { # command target
  local t=()
  for _ in $(seq $reps); do
    rm -rf "$2"; sync
    local s e
    s=$(date +%s%N)
    eval "$1" >/dev/null 2>&1
    e=$(date +%s%N)
    t+=($(((e - s) / 1000)))
  done
  rm -rf "$2"
  printf '%s\n' "${t[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.2f", a[int((NR + 1) / 2)] / 1000 }'
}
median() { # csv benchmark → median wall time in ms (names may carry "/iterations:1/real_time")
  awk -F, -v name="\"$2" '
    (index($1, name "/") == 1 || index($1, name "_") == 1) && $1 ~ /_median"$/ {
      v = $3; u = $5; gsub(/"/, "", u); if (u == "us") v /= 1000; printf "%.3f", v }' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

csv="$(mktemp)"
"$bin/CopyBench" --benchmark_repetitions=$reps --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >"$csv"

big_ms=$(median "$csv" BM_EngineCopyBigFile)
tree_ms=$(median "$csv" BM_EngineCopyTree)
move1k_ms=$(median "$csv" "BM_EngineMoveFolder/1000")
move100k_ms=$(median "$csv" "BM_EngineMoveFolder/100000")
rm -f "$csv"

cp_big_ms=$(time_copy "cp '$fixture/big.bin' '$work/cp-big.bin'" "$work/cp-big.bin")
cp_tree_ms=$(time_copy "cp -a '$fixture/tree-20k' '$work/cp-tree'" "$work/cp-tree")

printf '1 GiB file:        engine %8.1f ms   cp    %8.1f ms   ratio %s (target <= 1.10)\n' \
  "$big_ms" "$cp_big_ms" "$(ratio "$big_ms" "$cp_big_ms")"
printf '20,000 files:      engine %8.1f ms   cp -a %8.1f ms   ratio %s (target <= 1.30)\n' \
  "$tree_ms" "$cp_tree_ms" "$(ratio "$tree_ms" "$cp_tree_ms")"
printf 'move, same volume: 1,000 entries %.3f ms   100,000 entries %.3f ms   ratio %s (one rename: ~1)\n' \
  "$move1k_ms" "$move100k_ms" "$(ratio "$move100k_ms" "$move1k_ms")"
