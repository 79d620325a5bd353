#!/usr/bin/env bash
# Searching a tree of 100,000 files by name, warm cache: SearchBench --walk
# (whole process, hidden items included) alternated with `fd` and
# `find -iname`; min/median/max of the per-round ratios (below 1: ours is
# faster). "12" is decided by names alone; "report" also looks inside the
# text files whose names lack it (10,000 here), which the others never do.
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/SearchBench"
tree="${KESTROVE_BENCH_FIXTURES:?}/search-100k"
rounds="${KESTROVE_SEARCH_RUNS:-7}"

here="$(dirname "$0")"
source "$here/../compare-common.sh"
source "$here/../compare-rounds.sh"
ensure_fixture "$tree" "$bin" --make-tree "$tree"
sync

fd_tool=$(command -v fd || command -v fdfind || true)
printf '%-40s %6s %6s %6s   %10s %10s\n' "ours / reference (ratio per round)" min median max "ours ms" "ref ms"
row() { # label ours reference
  local lo mid hi a b
  read -r lo mid hi a b < <(alternate "$rounds" "$2" "$3")
  printf '%-40s %6s %6s %6s   %10.1f %10.1f\n' "$1" "$lo" "$mid" "$hi" "$a" "$b"
}
for word in 12 report; do
  ours() { "$bin" --walk "$tree" "$word"; }
  fd_run() { "$fd_tool" -HI -i --fixed-strings "$word" "$tree"; }
  find_run() { find "$tree" -mindepth 1 -iname "*$word*"; }
  echo "\"$word\": ours $(ours) matches, fd $(fd_run | wc -l), find $(find_run | wc -l)"
  [ -n "$fd_tool" ] && row "walk \"$word\" / fd (target <= 0.8)" ours fd_run
  row "walk \"$word\" / find -iname" ours find_run
done
