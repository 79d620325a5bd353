#!/usr/bin/env bash
# Copying and moving with TransferEngine (journal and progress included),
# each copy timed beside its reference in the same round, rounds alternating:
#   one 1 GiB file and one 2 GiB file vs cp (clones where the file system can, like cp --reflink=auto)
#   a tree of 20,000 small files      vs cp -a and vs rsync -a
#   a same-volume move of a folder    1,000 vs 100,000 entries (one rename either way)
# Copies start cold where this runs as root, else warm; the line says which.
# Cold: the page cache is dropped, then each program is started once, so that
# what is read from the disk is the files being copied, not the programs (the
# app is running when it copies; cp starts from a few small libraries, the
# bench from Qt's). Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES
# (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}"
fixture="${KESTROVE_BENCH_FIXTURES:?}/copy"
export KESTROVE_COPY_FIXTURES="$fixture"
rounds="${KESTROVE_COPY_ROUNDS:-5}"
((rounds >= 5)) || rounds=5

source "$(dirname "$0")/../compare-common.sh"
ensure_fixture "$fixture" "$bin/CopyBench" --make-fixtures "$fixture"
# The 2 GiB file: the 1 GiB one twice.
ensure_fixture "$fixture-2g" bash -c 'mkdir -p "$1" && cat "$2/big.bin" "$2/big.bin" >"$1/big-2g.bin"' \
  _ "$fixture-2g" "$fixture"
sync
work="$fixture/work"
out="$work/out"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cache=warm
if (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then cache=cold; fi
prepare() {
  rm -rf "$out"
  mkdir -p "$out"
  sync
  if [ "$cache" = cold ]; then
    echo 3 >/proc/sys/vm/drop_caches
    "$bin/CopyBench" --benchmark_list_tests=true --benchmark_filter='^$' >/dev/null 2>&1 || true
    cp --version >/dev/null
    if command -v rsync >/dev/null; then rsync --version >/dev/null; fi
  fi
}

line() { # label reference result
  read -r ours ref lo mid hi <<<"$3"
  printf '%-14s engine %9.1f ms  %-8s %9.1f ms  ratio min %s median %s max %s (%s, %d rounds)\n' \
    "$1" "$ours" "$2" "$ref" "$lo" "$mid" "$hi" "$cache" "$rounds"
}

engine() { echo "'$bin/CopyBench' --copy '$fixture/$1' '$out'"; }

line "1 GiB file:" "cp" "$(alternate_ratio prepare "$(engine big.bin)" \
  "cp --reflink=auto '$fixture/big.bin' '$out/'")"
line "2 GiB file:" "cp" "$(alternate_ratio prepare "'$bin/CopyBench' --copy '$fixture-2g/big-2g.bin' '$out'" \
  "cp --reflink=auto '$fixture-2g/big-2g.bin' '$out/'")"
line "20,000 files:" "cp -a" "$(alternate_ratio prepare "$(engine tree-20k)" "cp -a '$fixture/tree-20k' '$out/'")"
if command -v rsync >/dev/null; then
  line "20,000 files:" "rsync -a" "$(alternate_ratio prepare "$(engine tree-20k)" \
    "rsync -a '$fixture/tree-20k' '$out/'")"
else
  echo "20,000 files:  rsync not installed (scripts/install-deps.sh installs it)"
fi

median() { # csv benchmark → median wall time in ms (names may carry "/iterations:1/real_time")
  awk -F, -v name="\"$2" '
    (index($1, name "/") == 1 || index($1, name "_") == 1) && $1 ~ /_median"$/ {
      v = $3; u = $5; gsub(/"/, "", u); if (u == "us") v /= 1000; printf "%.3f", v }' "$1"
}
csv="$(mktemp)"
"$bin/CopyBench" --benchmark_filter=BM_EngineMoveFolder --benchmark_repetitions="$rounds" \
  --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null >"$csv"
move1k_ms=$(median "$csv" "BM_EngineMoveFolder/1000")
move100k_ms=$(median "$csv" "BM_EngineMoveFolder/100000")
rm -f "$csv"
printf 'move, same volume: 1,000 entries %.3f ms   100,000 entries %.3f ms   ratio %s (one rename: ~1)\n' \
  "$move1k_ms" "$move100k_ms" "$(awk -v a="$move100k_ms" -v b="$move1k_ms" 'BEGIN { printf "%.2f", a / b }')"
