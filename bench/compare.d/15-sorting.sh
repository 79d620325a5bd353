#!/usr/bin/env bash
# Sorting a folder's names by name, at 100,000 and 1,000,000 names:
#   FolderContents (natural order)  vs an 8-thread QCollator merge sort
#                                      (numeric, case-insensitive), in one program,
#                                      their repetitions interleaved
#   SortBench --sort-file           vs sort -V, whole process each, alternated
# Prints min/median/max of the per-round ratios (below 1: ours is faster).
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}"
fixtures="${KESTROVE_BENCH_FIXTURES:?}"
rounds="${KESTROVE_SORT_ROUNDS:-7}"

here="$(dirname "$0")"
source "$here/../compare-common.sh"
source "$here/../compare-rounds.sh"
for count in 100000 1000000; do
  ensure_fixture "$fixtures/names-$count.txt" "$bin/SortBench" --write-names "$fixtures/names-$count.txt" "$count"
done
sync

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bin/SortBench" --benchmark_filter='^BM_(FolderContentsByName|QCollatorMergeSort8)/' \
  --benchmark_repetitions="$rounds" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null >"$work/sort.csv"

printf '%-48s %6s %6s %6s   %10s %10s\n' "ours / reference (ratio per round)" min median max "ours ms" "ref ms"
declare -A in_process
for count in 100000 1000000; do
  read -r lo mid hi ours ref < <(paired "$work/sort.csv" "BM_FolderContentsByName/$count/real_time" \
    "BM_QCollatorMergeSort8/$count/real_time")
  printf '%-48s %6s %6s %6s   %10.1f %10.1f   (target median <= 0.50)\n' \
    "by name, $count names / QCollator 8 threads" "$lo" "$mid" "$hi" "$ours" "$ref"
  in_process[$count]=$ours
done
for count in 100000 1000000; do
  names="$fixtures/names-$count.txt"
  ours_run() { "$bin/SortBench" --sort-file "$names"; }
  ref_run() { LC_ALL=C sort -V "$names"; }
  read -r lo mid hi ours ref < <(alternate "$rounds" ours_run ref_run)
  printf '%-48s %6s %6s %6s   %10.1f %10.1f   (target median < 1)\n' \
    "whole process, $count names / sort -V" "$lo" "$mid" "$hi" "$ours" "$ref"
  printf '%-48s %20s   %10.1f %10.1f   (ratio of medians %s)\n' \
    "  in process (by name) / sort -V whole process" "" "${in_process[$count]}" "$ref" \
    "$(awk -v a="${in_process[$count]}" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')"
done
