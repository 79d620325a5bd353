#!/usr/bin/env bash
# Folder listing and name sorting on a folder of 100,000 entries:
#   DirectoryLister::list        vs a bare getdents64 + statx loop, and vs ls -U -l
#   name keys + sort by name     vs sort -V on the same names
#   heap held by 100,000 FileItems
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}"
fixture="${KESTROVE_BENCH_FIXTURES:?}/listing-100k"
export KESTROVE_LISTING_FIXTURE="$fixture"
reps=5

source "$(dirname "$0")/../compare-common.sh"
ensure_fixture "$fixture" "$bin/ListingBench" --make-fixture "$fixture" 100000

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Benchmarks that are compared run in one program, their repetitions
# interleaved so that a change in the machine's load hits both alike. (The CSV
# form wants the same counters in every row of one run.)
run_bench() { # program filter output [repetitions]
  "$bin/$1" --benchmark_filter="$2" --benchmark_repetitions="${4:-$reps}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null >"$work/$3.csv"
}
# Median wall time in ms, or a counter's median, of a benchmark that ran.
csv_median_ms() { # output benchmark
  awk -F, -v want="\"$2_median\"" '$1 == want { printf "%.2f", $3 }' "$work/$1.csv"
}
counter() { # output counter format
  awk -F, -v col="\"$2\"" -v fmt="$3" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == col) c = i }
    /_median"/ { printf fmt, $c }' "$work/$1.csv"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

ls -U "$fixture" >"$work/names.txt"
run_bench ListingBench '^(BM_BareGetdentsStatx|BM_DirectoryListerList)$' listing 9
run_bench ListingBench '^BM_ListingMemory' memory 2
run_bench SortBench '^(BM_FolderContentsByName|BM_NameKeySort)$' sorting

list_ms=$(csv_median_ms listing BM_DirectoryListerList)
bare_ms=$(csv_median_ms listing BM_BareGetdentsStatx)
runs=$reps
ls_ms=$(warm_median_ms ls -U -l "$fixture")
sort_ms=$(csv_median_ms sorting BM_FolderContentsByName)
keysort_ms=$(csv_median_ms sorting BM_NameKeySort)
sortv_ms=$(LC_ALL=C warm_median_ms sort -V "$work/names.txt")
heap_mb=$(counter memory heap_MB %.1f)
per_item=$(counter memory bytes_per_item %.0f)

printf 'list 100,000 entries into FileItems   %9s ms\n' "$list_ms"
printf '  bare getdents64 + statx loop        %9s ms   ratio %s (target <= 1.20)\n' "$bare_ms" "$(ratio "$list_ms" "$bare_ms")"
printf '  ls -U -l                            %9s ms   ratio %s (target < 1)\n' "$ls_ms" "$(ratio "$list_ms" "$ls_ms")"
printf 'name keys + sort by name (contents)  %9s ms\n' "$sort_ms"
printf '  sort -V on the same names           %9s ms   ratio %s (target < 1)\n' "$sortv_ms" "$(ratio "$sort_ms" "$sortv_ms")"
printf '  (NameKey objects + stable sort      %9s ms   ratio %s)\n' "$keysort_ms" "$(ratio "$keysort_ms" "$sortv_ms")"
printf 'heap of 100,000 FileItems             %9s MB   (%s bytes each; target < 40 MB)\n' "$heap_mb" "$per_item"
