#!/usr/bin/env bash
# Folder sizes of a tree of 200,000 files, warm cache: FolderSizer (whole
# process, automatic threads and one thread) alternated with `du -s` and
# `gdu -n` over the rounds; min/median/max of the per-round ratios (below 1:
# FolderSizer is faster), and the in-process times from SizerBench.
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/SizerBench"
tree="${KESTROVE_BENCH_FIXTURES:?}/sizes-200k"
rounds="${KESTROVE_SIZES_RUNS:-7}"

here="$(dirname "$0")"
source "$here/../compare-common.sh"
source "$here/../compare-rounds.sh"
ensure_fixture "$tree" "$bin" --make-fixture "$tree"
sync

sizer_auto() { "$bin" --measure "$tree"; }
sizer_one() { "$bin" --measure "$tree" 1; }
du_run() { du -s "$tree"; }
gdu_run() { gdu -n "$tree"; }

printf '%-40s %6s %6s %6s   %10s %10s\n' "ours / reference (ratio per round)" min median max "ours ms" "ref ms"
row() { # label ours reference
  local lo mid hi a b
  read -r lo mid hi a b < <(alternate "$rounds" "$2" "$3")
  printf '%-40s %6s %6s %6s   %10.1f %10.1f\n' "$1" "$lo" "$mid" "$hi" "$a" "$b"
}
row "FolderSizer (automatic) / du -s" sizer_auto du_run
row "FolderSizer (1 thread) / du -s" sizer_one du_run
if command -v gdu >/dev/null; then
  row "FolderSizer (automatic) / gdu -n" sizer_auto gdu_run
fi

json=$(KESTROVE_SIZER_FIXTURE="$tree" "$bin" --benchmark_repetitions="$rounds" \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)
sizer_ms() { jq -r --arg n "BM_FolderSizer/threads:$1/real_time_median" \
  '.benchmarks[] | select(.name == $n) | .real_time' <<<"$json"; }
printf 'in process: FolderSizer 1 thread %.1f ms, automatic %.1f ms (medians)\n' "$(sizer_ms 1)" "$(sizer_ms 0)"
