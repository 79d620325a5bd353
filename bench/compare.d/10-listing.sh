#!/usr/bin/env bash
# Folder listing at 100,000 and 1,000,000 entries:
#   DirectoryLister::list   vs a bare getdents64 + statx loop (one program,
#                            repetitions interleaved, paired per round)
#   ListingBench --list     vs ls -U -l (whole process each, alternated; 100,000)
# and the heap held by 100,000 FileItems. Prints min/median/max of the
# per-round ratios (below 1: ours is faster).
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}"
fixtures="${KESTROVE_BENCH_FIXTURES:?}"
rounds="${KESTROVE_LISTING_ROUNDS:-7}"

here="$(dirname "$0")"
source "$here/../compare-common.sh"
source "$here/../compare-rounds.sh"
ensure_fixture "$fixtures/listing-100k" "$bin/ListingBench" --make-fixture "$fixtures/listing-100k" 100000
ensure_fixture "$fixtures/listing-1m" "$bin/ListingBench" --make-fixture "$fixtures/listing-1m" 1000000
sync

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '%-44s %6s %6s %6s   %10s %10s\n' "ours / reference (ratio per round)" min median max "ours ms" "ref ms"
for size in 100k 1m; do
  fixture="$fixtures/listing-$size"
  KESTROVE_LISTING_FIXTURE="$fixture" "$bin/ListingBench" \
    --benchmark_filter='^(BM_BareGetdentsStatx|BM_DirectoryListerList)$' \
    --benchmark_repetitions="$rounds" --benchmark_enable_random_interleaving=true \
    --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null >"$work/$size.csv"
  read -r lo mid hi a b < <(paired "$work/$size.csv" BM_DirectoryListerList BM_BareGetdentsStatx)
  printf '%-44s %6s %6s %6s   %10.1f %10.1f   (target median <= 1.15)\n' \
    "list $size entries / getdents64 + statx loop" "$lo" "$mid" "$hi" "$a" "$b"
done
for size in 100k; do # ls -l of a million entries takes minutes a round
  fixture="$fixtures/listing-$size"
  ours_run() { "$bin/ListingBench" --list "$fixture"; }
  ls_run() { ls -U -l "$fixture"; }
  read -r lo mid hi a b < <(alternate "$rounds" ours_run ls_run)
  printf '%-44s %6s %6s %6s   %10.1f %10.1f   (target median < 1)\n' \
    "list $size entries / ls -U -l (whole process)" "$lo" "$mid" "$hi" "$a" "$b"
done

KESTROVE_LISTING_FIXTURE="$fixtures/listing-100k" "$bin/ListingBench" --benchmark_filter='^BM_ListingMemory' \
  --benchmark_format=csv 2>/dev/null >"$work/memory.csv"
counter() { # counter format
  awk -F, -v col="\"$1\"" -v fmt="$2" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == col) c = i }
    NR > 1 && c { printf fmt, $c; exit }' "$work/memory.csv"
}
printf 'heap of 100,000 FileItems %s MB (%s bytes each; target < 40 MB)\n' "$(counter heap_MB %.1f)" \
  "$(counter bytes_per_item %.0f)"
