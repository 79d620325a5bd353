#!/usr/bin/env bash
# Compressing a tree of 10,000 text files (100 folders, 108 MB) to zip and
# expanding that zip: ArchiveBench (whole process, through Archives as the
# window's Compress and Expand use it) alternated with `zip -qr` and
# `unzip -q`; min/median/max of the per-round ratios (below 1: ours is
# faster). Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by
# bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/ArchiveBench"
base="${KESTROVE_BENCH_FIXTURES:?}/archives"
rounds="${KESTROVE_ARCHIVE_ROUNDS:-5}"

source "$(dirname "$0")/../compare-common.sh"
ensure_fixture "$base/tree" "$bin" --make-tree "$base/tree"
sync
work="$base/work"
trap 'rm -rf "$work" "$base/tree.zip"' EXIT
command -v zip >/dev/null && command -v unzip >/dev/null || { echo "zip and unzip are not installed"; exit 0; }
line() { # label reference result
  read -r ours ref lo mid hi <<<"$3"
  printf '%-10s ours %8.1f ms  %-9s %8.1f ms  ratio min %s median %s max %s (target <= 1.0)\n' \
    "$1" "$ours" "$2" "$ref" "$lo" "$mid" "$hi"
}
line "compress" "zip -qr" "$(alternate_ratio "rm -rf '$work' '$base/tree.zip'; mkdir -p '$work'" \
  "'$bin' --compress '$base/tree'" "cd '$base' && zip -qr '$work/ref.zip' tree")"
rm -rf "$work" "$base/tree.zip"
mkdir -p "$work"
(cd "$base" && zip -qr "$work/tree.zip" tree)
mkdir -p "$work/check"
"$bin" --expand "$work/tree.zip" "$work/check"
[ "$(find "$work/check" -type f | wc -l)" = 10000 ] || { echo "expansion left files out"; exit 1; }
line "expand" "unzip -q" "$(alternate_ratio "rm -rf '$work/x'; mkdir -p '$work/x'" \
  "'$bin' --expand '$work/tree.zip' '$work/x'" "unzip -q '$work/tree.zip' -d '$work/x'")"
