#!/usr/bin/env bash
# Folder sizes: FolderSizer beside `du -s` and `gdu -n` on the same tree of
# 200,000 files, warm cache, in one run. Prints each tool's median time and
# the ratios (below 1: FolderSizer is faster).
set -euo pipefail
bin="$KESTROVE_BENCH_BIN/SizerBench"
tree="$KESTROVE_BENCH_FIXTURES/sizes-200k"
runs="${KESTROVE_SIZES_RUNS:-7}"

source "$(dirname "$0")/../compare-common.sh"
ensure_fixture "$tree" "$bin" --make-fixture "$tree"


du_ms=$(warm_median_ms du -s "$tree")
gdu_ms=$(warm_median_ms gdu -n "$tree")
json=$(KESTROVE_SIZER_FIXTURE="$tree" "$bin" --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null)
sizer_ms() { jq -r --arg n "BM_FolderSizer/threads:$1/real_time_median" \
  '.benchmarks[] | select(.name == $n) | .real_time' <<<"$json"; }
one_ms=$(sizer_ms 1)
auto_ms=$(sizer_ms 0)

printf '%-28s %10s ms\n' "du -s" "$du_ms" "gdu -n" "$gdu_ms" \
  "FolderSizer (1 thread)" "$(printf '%.1f' "$one_ms")" "FolderSizer (automatic)" "$(printf '%.1f' "$auto_ms")"
awk -v a="$auto_ms" -v o="$one_ms" -v d="$du_ms" -v g="$gdu_ms" 'BEGIN {
  printf "ratio FolderSizer/du -s:  %.2f (1 thread %.2f)\n", a / d, o / d
  printf "ratio FolderSizer/gdu -n: %.2f (1 thread %.2f)\n", a / g, o / g }'
