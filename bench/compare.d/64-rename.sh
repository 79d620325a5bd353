#!/usr/bin/env bash
# Bulk rename of every file in a folder of 10,000 and of 100,000 files
# ("IMG_" replaced with "Trip_"): RenameBench --apply (whole process: the
# folder listed, the plan built, the journal written, every item renamed)
# alternated with a perl loop of rename(2) calls (and `rename` where it is
# installed), each on a fresh copy made outside the timing; min/median/max
# of the per-round ratios (below 1: ours is faster). Then the peak memory
# (maximum resident set, /usr/bin/time) of one rename of each beside the perl
# loop's.
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/RenameBench"
base="${KESTROVE_BENCH_FIXTURES:?}/rename"
rounds="${KESTROVE_RENAME_ROUNDS:-5}"

source "$(dirname "$0")/../compare-common.sh"
work="$base/work"
trap 'rm -rf "$work"' EXIT
perl_loop='chdir $ARGV[0] or die; opendir(D, ".") or die; for (readdir D) { next if /^\./; ($n = $_) =~ s/IMG_/Trip_/; rename $_, $n or die }'
for count in 10000 100000; do
  fixture="$base/folder-$count"
  ensure_fixture "$fixture" "$bin" --make-folder "$fixture" "$count"
  prepare="rm -rf '$work'; mkdir -p '$work'; cp -a '$fixture' '$work/f'; sync"
  eval "$prepare"
  "$bin" --apply "$work/f" IMG_ Trip_
  if [ "$(ls "$work/f" | grep -c '^Trip_')" != "$count" ]; then echo "bulk rename left names unchanged"; exit 1; fi
  read -r ours ref lo mid hi <<<"$(alternate_ratio "$prepare" "'$bin' --apply '$work/f' IMG_ Trip_" \
    "perl -e '$perl_loop' '$work/f'")"
  printf '%7d files: ours %8.1f ms  perl loop %8.1f ms  ratio min %s median %s max %s (target <= 1.0)\n' \
    "$count" "$ours" "$ref" "$lo" "$mid" "$hi"
  if command -v rename >/dev/null; then
    read -r ours ref lo mid hi <<<"$(alternate_ratio "$prepare" "'$bin' --apply '$work/f' IMG_ Trip_" \
      "cd '$work/f' && rename 's/IMG_/Trip_/' *")"
    printf '%7d files: ours %8.1f ms  rename    %8.1f ms  ratio min %s median %s max %s (target <= 1.0)\n' \
      "$count" "$ours" "$ref" "$lo" "$mid" "$hi"
  fi
done
if [ -x /usr/bin/time ]; then
  for count in 10000 100000; do
    fixture="$base/folder-$count"
    eval "rm -rf '$work'; mkdir -p '$work'; cp -a '$fixture' '$work/f'; sync"
    ours_kb=$(/usr/bin/time -f %M "$bin" --apply "$work/f" IMG_ Trip_ 2>&1 >/dev/null | tail -1)
    eval "rm -rf '$work'; mkdir -p '$work'; cp -a '$fixture' '$work/f'; sync"
    perl_kb=$(/usr/bin/time -f %M perl -e "$perl_loop" "$work/f" 2>&1 >/dev/null | tail -1)
    printf '%7d files: peak memory ours %8.1f MiB  perl loop %6.1f MiB  ratio %s (target <= 5)\n' "$count" \
      "$(awk -v k="$ours_kb" 'BEGIN { print k / 1024 }')" "$(awk -v k="$perl_kb" 'BEGIN { print k / 1024 }')" \
      "$(awk -v a="$ours_kb" -v b="$perl_kb" 'BEGIN { printf "%.1f", a / b }')"
  done
fi
