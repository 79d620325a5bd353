#!/usr/bin/env bash
# Searching the contents of a tree of 100,000 files (text of many kinds,
# source code, names without an extension, binary files and pictures; 1 in
# 500 holds the word), warm cache: SearchBench --walk (whole process, hidden
# items included; names are tested too, none holds the word) alternated with
# `rg -l -i -F` reading everything that isn't binary; min/median/max of the
# per-round ratios (below 1: ours is faster). The counts must be equal.
# And the look into files of the Library search and the find-files action
# (SearchBench --contents, hidden items left out) beside `rg -l -i -F`
# (hidden files left out as well): the same files, and its speed.
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/SearchBench"
tree="${KESTROVE_BENCH_FIXTURES:?}/text-100k"
rounds="${KESTROVE_SEARCH_RUNS:-7}"

here="$(dirname "$0")"
source "$here/../compare-common.sh"
source "$here/../compare-rounds.sh"
ensure_fixture "$tree" "$bin" --make-text-tree "$tree"
sync
if ! command -v rg >/dev/null; then
  echo "rg not installed (scripts/install-deps.sh installs ripgrep)"
  exit 0
fi
printf '%-40s %6s %6s %6s   %10s %10s\n' "ours / reference (ratio per round)" min median max "ours ms" "ref ms"
ours() { "$bin" --walk "$tree" zanzibar; }
rg_run() { rg -l -i -F --no-ignore --hidden zanzibar "$tree"; }
echo "\"zanzibar\": ours $(ours) matches, rg $(rg_run | wc -l)"
read -r lo mid hi a b < <(alternate "$rounds" ours rg_run)
printf '%-40s %6s %6s %6s   %10.1f %10.1f\n' "contents \"zanzibar\" / rg -l (target <= 1.0)" "$lo" "$mid" "$hi" "$a" "$b"

contents_run() { "$bin" --contents "$tree" zanzibar; }
rg_plain() { rg -l -i -F --no-ignore zanzibar "$tree"; }
if diff <(contents_run | sort) <(rg_plain | sort) >/dev/null; then
  same="the same $(rg_plain | wc -l) files"
else
  same="DIFFERENT files: ours $(contents_run | wc -l), rg $(rg_plain | wc -l)"
fi
echo "Library contents \"zanzibar\": $same"
read -r lo mid hi a b < <(alternate "$rounds" contents_run rg_plain)
printf '%-40s %6s %6s %6s   %10.1f %10.1f\n' "Library contents / rg -l (target <= 1.0)" "$lo" "$mid" "$hi" "$a" "$b"
