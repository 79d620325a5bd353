#!/usr/bin/env bash
# Folder sync of two trees of 100,000 files where the left one has 1,500
# changes (500 files changed, 500 added, 500 removed): FolderSyncRun --sync
# (whole process: both trees compared, the plan made and applied with its
# journal, replaced and extra items to the Trash) alternated with
# `rsync -a --delete left/ right/`, each on a fresh copy of the right tree
# made outside the timing; min/median/max of the per-round ratios (below 1:
# ours is faster), then the peak memory of each (GNU time's maximum RSS).
# Both results are checked to leave the same files with the same bytes.
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/FolderSyncRun"
base="${KESTROVE_BENCH_FIXTURES:?}/folder-sync"
rounds="${KESTROVE_SYNC_ROUNDS:-5}"

source "$(dirname "$0")/../compare-common.sh"
work="$base/work"
trap 'rm -rf "$work"' EXIT
trees="$base/trees"
ensure_fixture "$trees" "$bin" --make-trees "$trees"
prepare="rm -rf '$work'; mkdir -p '$work'; cp -a '$trees/right' '$work/right'; sync"
ours="'$bin' --sync '$trees/left' '$work/right'"
theirs="rsync -a --delete '$trees/left/' '$work/right/'"

# The same files with the same bytes and times as rsync leaves.
eval "$prepare"
eval "$ours"
listing() { (cd "$1" && find . -type f -printf '%P %s %T@\n' | sort && find . -type f -print0 | sort -z | xargs -0 cat | md5sum); }
if ! diff <(listing "$trees/left") <(listing "$work/right") >/dev/null; then
  echo "the sync left the right tree different from the left one"
  exit 1
fi

read -r a b lo mid hi <<<"$(alternate_ratio "$prepare" "$ours" "$theirs")"
printf 'sync 100k + 1,500 changes: ours %8.1f ms  rsync -a --delete %8.1f ms  ratio min %s median %s max %s (target <= 1.0)\n' \
  "$a" "$b" "$lo" "$mid" "$hi"
eval "$prepare"
ours_kb=$(eval "/usr/bin/time -f %M $ours" 2>&1 >/dev/null | tail -1)
eval "$prepare"
theirs_kb=$(eval "/usr/bin/time -f %M $theirs" 2>&1 >/dev/null | tail -1)
awk -v a="$ours_kb" -v b="$theirs_kb" \
  'BEGIN { printf "peak memory: ours %.1f MiB  rsync %.1f MiB  ratio %.2f (target <= 3.0)\n", a / 1024, b / 1024, a / b }'
