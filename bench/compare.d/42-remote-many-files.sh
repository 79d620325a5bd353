#!/usr/bin/env bash
# Many small files to and from a server: a folder of 5,000 files (9.6 MB in
# 20 folders) uploaded as a paste into a server pane does it, beside `sftp -b`
# with `put -r` (against a private sshd) and `rclone copy` (4 transfers,
# against rclone's WebDAV server); and the same folder downloaded from the
# sshd as a drag out of a server pane does it, beside `sftp -b` with `get -r`. Rounds alternate the two sides; prints each side's
# median time and the ratio (ours / theirs). KESTROVE_REMOTE_ONLY=sftp or
# webdav runs one of the two.
set -euo pipefail
bin="$KESTROVE_BENCH_BIN/RemoteTransferBench"
tree="$KESTROVE_BENCH_FIXTURES/remote-5000-files"
runs="${KESTROVE_REMOTE_RUNS:-3}"
source "$(dirname "$0")/../compare-common.sh"

make_tree() {
  python3 - "$tree" <<'PY'
import os, random, sys
random.seed(5000)
root = sys.argv[1]
for f in range(20):
    folder = os.path.join(root, "folder %02d" % f)
    os.makedirs(folder)
    for i in range(250):
        with open(os.path.join(folder, "file %03d.txt" % i), "wb") as out:
            out.write(random.randbytes(random.randint(200, 3640)))
PY
}
ensure_fixture "$tree" make_tree

work="$(mktemp -d "$KESTROVE_BENCH_FIXTURES/remote-files-run-XXXXXX")"
pids=()
trap remote_cleanup EXIT
source "$(dirname "$0")/../remote-servers.sh"
export RCLONE_CONFIG_BENCHDAV_TYPE=webdav RCLONE_CONFIG_BENCHDAV_URL="$dav_url" \
  RCLONE_CONFIG_BENCHDAV_USER=bench RCLONE_CONFIG_BENCHDAV_PASS="$(rclone obscure bench)"

sftp_put() {
  printf 'put -r %s %s\n' "$tree" "$work/sftp/sftp-$1" | LC_ALL=C sftp -o BatchMode=yes -b - \
    -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$XDG_DATA_HOME/Kestrove/known_hosts" \
    -o IdentitiesOnly=yes -i "$work/client_key" -P "$sftp_port" root@127.0.0.1 >/dev/null
}
sftp_get() {
  mkdir -p "$work/got-$1"
  printf 'get -r %s %s\n' "$work/sftp/source" "$work/got-$1/sftp" | LC_ALL=C sftp -o BatchMode=yes -b - \
    -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$XDG_DATA_HOME/Kestrove/known_hosts" \
    -o IdentitiesOnly=yes -i "$work/client_key" -P "$sftp_port" root@127.0.0.1 >/dev/null
}
rclone_copy() { rclone copy --transfers 4 --config "$work/rclone.conf" "$tree" "benchdav:rclone-$1"; }

ours_ms() { # benchmark name -> milliseconds of one round
  KESTROVE_BENCH_TREE="$tree" \
    KESTROVE_BENCH_WEBDAV_URL="$dav_url" KESTROVE_BENCH_WEBDAV_USER=bench KESTROVE_BENCH_WEBDAV_PASS=bench \
    KESTROVE_BENCH_SFTP_PORT="$sftp_port" KESTROVE_BENCH_SFTP_USER=root KESTROVE_BENCH_SFTP_KEY="$work/client_key" \
    KESTROVE_BENCH_SFTP_ROOT="$work/sftp" KESTROVE_BENCH_SERVER_TREE=/source KESTROVE_BENCH_OUT="$work/ours" \
    "$bin" --benchmark_filter="^$1/" --benchmark_min_time=0.01 --benchmark_format=json 2>"$work/bench.log" |
    jq -r '.benchmarks[0].real_time'
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.0f", a[int((NR+1)/2)]}'; }

compare() { # label, reference label, reference function, our benchmark
  local theirs=() ours=() start end
  for round in $(seq "$runs"); do
    start=$(date +%s%N)
    "$3" "$round" >/dev/null 2>&1
    end=$(date +%s%N)
    theirs+=($(((end - start) / 1000000)))
    ours+=("$(ours_ms "$4")")
  done
  local a b
  a="$(median "${ours[@]}")"
  b="$(median "${theirs[@]}")"
  awk -v l="$1" -v r="$2" -v a="$a" -v b="$b" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
    printf "%-30s %8.0f ms   %-16s %8.0f ms   ratio %.2f   (load %s)\n", l, a, r, b, a / b, load }'
}

if [ "${KESTROVE_REMOTE_ONLY:-sftp}" != sftp ]; then
  :
elif [ -n "$sftp_port" ]; then
  compare "SFTP upload, 5,000 files" "sftp put -r" sftp_put BM_SFTPUploadTree
  cp -r "$tree" "$work/sftp/source"
  mkdir -p "$work/ours"
  compare "SFTP download, 5,000 files" "sftp get -r" sftp_get BM_SFTPDownloadTree
else
  echo "SFTP: skipped (starting sshd needs root)"
fi
if [ "${KESTROVE_REMOTE_ONLY:-webdav}" = webdav ]; then
  compare "WebDAV upload, 5,000 files" "rclone copy" rclone_copy BM_WebDAVUploadTree
fi
