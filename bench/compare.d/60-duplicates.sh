#!/usr/bin/env bash
# Duplicates of a tree of 20,000 files (about 2.5 GB, 300 groups of copies and
# 40 pairs that differ only in the middle), warm cache: DuplicatesBench --find
# (whole process) alternated with `jdupes -r` and `fdupes -rn`; min/median/max
# of the per-round ratios (below 1: ours is faster). First checks that all
# three find the same sets.
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/DuplicatesBench"
tree="${KESTROVE_BENCH_FIXTURES:?}/duplicates-20k"
rounds="${KESTROVE_DUPLICATES_RUNS:-7}"

here="$(dirname "$0")"
source "$here/../compare-common.sh"
source "$here/../compare-rounds.sh"
ensure_fixture "$tree" "$bin" --make-fixture "$tree"
sync

# Each tool's sets in one form: paths sorted within a set, sets sorted.
sets() {
  awk 'NF { set = set $0 "\t"; next } set != "" { print set; set = "" } END { if (set != "") print set }' |
    while IFS= read -r line; do tr '\t' '\n' <<<"$line" | sed '/^$/d' | sort | paste -sd '\t'; done | sort
}
ours_sets=$("$bin" --find "$tree" | sets)
for tool in jdupes fdupes; do
  command -v "$tool" >/dev/null || continue
  if [ "$tool" = jdupes ]; then theirs=$(jdupes -r -q "$tree" | sets); else theirs=$(fdupes -rnq "$tree" | sets); fi
  if [ "$ours_sets" = "$theirs" ]; then
    echo "same sets as $tool ($(wc -l <<<"$ours_sets") groups)"
  else
    echo "DIFFERENT sets from $tool:"
    diff <(printf '%s\n' "$ours_sets") <(printf '%s\n' "$theirs") | head -20
  fi
done

ours() { "$bin" --find "$tree"; }
jdupes_run() { jdupes -r -q "$tree"; }
fdupes_run() { fdupes -rnq "$tree"; }

printf '%-40s %6s %6s %6s   %10s %10s\n' "ours / reference (ratio per round)" min median max "ours ms" "ref ms"
row() { # label ours reference
  local lo mid hi a b
  read -r lo mid hi a b < <(alternate "$rounds" "$2" "$3")
  printf '%-40s %6s %6s %6s   %10.1f %10.1f\n' "$1" "$lo" "$mid" "$hi" "$a" "$b"
}
command -v jdupes >/dev/null && row "duplicates / jdupes -r (target <= 0.5)" ours jdupes_run
command -v fdupes >/dev/null && row "duplicates / fdupes -rn" ours fdupes_run
