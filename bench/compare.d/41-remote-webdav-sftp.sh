#!/usr/bin/env bash
# Remote transfers: a 256 MiB download and upload over loopback through the
# WebDAV client (against rclone's WebDAV server, beside curl alone) and the
# SFTP client (against a private sshd, beside the sftp program alone). Prints
# each side's median time, the throughput ratio (target: at least 0.80) and
# the benchmark process's peak resident size.
set -euo pipefail
bin="$KESTROVE_BENCH_BIN/RemoteTransferBench"
fixture="$KESTROVE_BENCH_FIXTURES/remote-256m.bin"
runs="${KESTROVE_REMOTE_RUNS:-3}"

if [ ! -e "$fixture" ]; then
  echo "making $fixture (once)"
  head -c $((256 << 20)) /dev/urandom >"$fixture.tmp" && mv "$fixture.tmp" "$fixture"
fi

work="$(mktemp -d "$KESTROVE_BENCH_FIXTURES/remote-run-XXXXXX")"
pids=()
trap remote_cleanup EXIT
source "$(dirname "$0")/../remote-servers.sh"
mkdir -p "$work/out"
ln "$fixture" "$work/dav/big.bin" 2>/dev/null || cp "$fixture" "$work/dav/big.bin"
ln "$fixture" "$work/sftp/big.bin" 2>/dev/null || cp "$fixture" "$work/sftp/big.bin"

sftp_ref() {
  printf '%s\n' "$1" | LC_ALL=C sftp -o BatchMode=yes -b - -o StrictHostKeyChecking=yes \
    -o UserKnownHostsFile="$XDG_DATA_HOME/Kestrove/known_hosts" -o IdentitiesOnly=yes -i "$work/client_key" \
    -P "$sftp_port" root@127.0.0.1 >/dev/null
}

source "$(dirname "$0")/../compare-common.sh"

bench_ms() { # name -> "median_ms peak_rss_mib"
  KESTROVE_BENCH_FILE="$fixture" KESTROVE_BENCH_OUT="$work/out" \
    KESTROVE_BENCH_WEBDAV_URL="$dav_url" KESTROVE_BENCH_WEBDAV_USER=bench KESTROVE_BENCH_WEBDAV_PASS=bench \
    KESTROVE_BENCH_SFTP_PORT="$sftp_port" KESTROVE_BENCH_SFTP_USER=root KESTROVE_BENCH_SFTP_KEY="$work/client_key" \
    KESTROVE_BENCH_SFTP_ROOT="$work/sftp" \
    "$bin" --benchmark_filter="^$1/" --benchmark_min_time=0.01 --benchmark_repetitions="$runs" \
    --benchmark_format=json 2>/dev/null |
    jq -r --arg n "$1" '[.benchmarks[] | select(.run_type == "iteration")] as $r |
      ($r | map(.real_time) | sort | .[(length - 1) / 2 | floor]) as $t |
      ($r | map(.peak_rss_mib) | max) as $m | "\($t) \($m)"'
}

report() { # label, reference label, reference ms, our name
  local ref_ms="$3" ours peak ms
  ours="$(bench_ms "$4")"
  ms="${ours% *}"
  peak="${ours#* }"
  awk -v l="$1" -v r="$2" -v a="$ref_ms" -v b="$ms" -v p="$peak" 'BEGIN {
    mib = 256
    printf "%-18s %8.1f ms (%6.0f MiB/s)   %-14s %8.1f ms (%6.0f MiB/s)   ratio %.2f   peak RSS %.0f MiB\n",
      l, b, mib / (b / 1000), r, a, mib / (a / 1000), a / b, p }'
}

report "WebDAV download" "curl" "$(median_ms curl -sf -u bench:bench -o "$work/out/curl.bin" "$dav_url/big.bin")" \
  BM_WebDAVDownload
report "WebDAV upload" "curl -T" "$(median_ms curl -sf -u bench:bench -T "$fixture" "$dav_url/curl-up.bin")" \
  BM_WebDAVUpload
if [ -n "$sftp_port" ]; then
  report "SFTP download" "sftp" "$(median_ms sftp_ref "get $work/sftp/big.bin $work/out/sftp.bin")" BM_SFTPDownload
  report "SFTP upload" "sftp" "$(median_ms sftp_ref "put $fixture $work/sftp/sftp-up.bin")" BM_SFTPUpload
else
  echo "SFTP: skipped (starting sshd needs root)"
fi
