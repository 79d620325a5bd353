#!/usr/bin/env bash
# Big single files over loopback, each pair run in turn (ours, then the other
# program, for $rounds rounds), timing whole processes:
#   WebDAV download of 256 MiB   the WebDAV client      vs curl -o      (rclone's WebDAV server)
#   WebDAV upload of 1 GiB       the WebDAV client      vs curl -T
#   S3 download of 1 GiB         the S3 client          vs rclone copyto (our loopback S3 server)
#   S3 upload of 1 GiB           the S3 client          vs rclone copyto
# rclone runs twice for the download: as it comes (it checks the MD5 after a
# download in several streams, so it reads the file again) and with
# --ignore-checksum (the transfer alone). Files live in /dev/shm when it has
# room, so the disk is out of the measurement; the script says where. The
# WebDAV download also runs into a folder on disk (in $KESTROVE_BENCH_FIXTURES),
# where the way a file is written counts.
# Prints each side's median, the median and range of the per-round ratios
# (ours / theirs) and the load average before and after.
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/RemoteHttpBench"
rounds="${KESTROVE_REMOTE_ROUNDS:-5}"
here="$(cd "$(dirname "$0")" && pwd)"

disk_base="${KESTROVE_BENCH_FIXTURES:-/var/tmp}"
base=/dev/shm
if ! [ -d "$base" ] || ! [ -w "$base" ] || (($(df -Pk "$base" | awk 'NR == 2 { print $4 }') < 5 * 1024 * 1024)); then
  base="$disk_base"
fi
work="$(mktemp -d "$base/kestrove-remote-big-XXXXXX")"
pids=()
trap remote_cleanup EXIT
source "$here/../remote-servers.sh"
source "$here/../compare-common.sh"
echo "files in $base ($(df -PT "$base" | awk 'NR == 2 { print $2 }')); load average $(cut -d' ' -f1-3 /proc/loadavg)"

export KESTROVE_BENCH_FIXTURES="$work/fixtures"
"$bin" --make-fixture 256
"$bin" --make-fixture 1024
small="$KESTROVE_BENCH_FIXTURES/remote-256MiB.bin"
big="$KESTROVE_BENCH_FIXTURES/remote-1024MiB.bin"
ln "$small" "$work/dav/big.bin"
mkdir -p "$work/out" "$work/store"
disk="$(mkdir -p "$disk_base" && mktemp -d "$disk_base/kestrove-remote-out-XXXXXX")"
trap 'rm -rf "$disk"; remote_cleanup' EXIT

mkfifo "$work/serve.in"
"$bin" --serve "$work/store" "$big" <"$work/serve.in" >"$work/serve.out" &
pids+=($!)
exec 3>"$work/serve.in" # the server runs until this closes
for _ in $(seq 600); do grep -q '^PUT_URL' "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
endpoint=$(awk '/^ENDPOINT/ { print $2 }' "$work/serve.out")

# rclone reaches the same server through its environment, with no config file.
export RCLONE_CONFIG=/dev/null RCLONE_S3_PROVIDER=Other RCLONE_S3_ENDPOINT="$endpoint" \
  RCLONE_S3_ACCESS_KEY_ID=KESTROVELOOPBACK RCLONE_S3_SECRET_ACCESS_KEY=loopback-secret \
  RCLONE_S3_REGION=us-east-1 RCLONE_S3_NO_CHECK_BUCKET=true
unset AWS_CA_BUNDLE # rclone refuses its own plain-HTTP transport with a CA bundle set

row() { # label, ours, theirs, check (run once after)
  local r
  r=$(alternate_ratio "rm -f '$work'/out/* '$disk'/*" "$2" "$3")
  read -r ours theirs lo mid hi <<<"$r"
  printf '%-34s %9s ms %9s ms   ratio %s (%s-%s)\n' "$1" "$ours" "$theirs" "$mid" "$lo" "$hi"
  eval "$4" || echo "  warning: the result differs"
}

printf '%-34s %12s %12s   %s\n' "" "ours" "theirs" "ours/theirs median (range)"
row "WebDAV download 256 MiB vs curl" \
  "'$bin' --webdav-get '$dav_url' bench bench /big.bin '$work/out/ours.bin'" \
  "curl -sf -u bench:bench -o '$work/out/theirs.bin' '$dav_url/big.bin'" \
  "'$bin' --webdav-get '$dav_url' bench bench /big.bin '$work/out/ours.bin' && cmp -s '$work/out/ours.bin' '$small'"
row "  … into a folder on disk ($(df -PT "$disk" | awk 'NR == 2 { print $2 }'))" \
  "'$bin' --webdav-get '$dav_url' bench bench /big.bin '$disk/ours.bin'" \
  "curl -sf -u bench:bench -o '$disk/theirs.bin' '$dav_url/big.bin'" \
  "'$bin' --webdav-get '$dav_url' bench bench /big.bin '$disk/ours.bin' && cmp -s '$disk/ours.bin' '$small'"
row "WebDAV upload 1 GiB vs curl -T" \
  "'$bin' --webdav-put '$dav_url' bench bench '$big' /up-ours.bin" \
  "curl -sf -u bench:bench -T '$big' '$dav_url/up-theirs.bin'" \
  "cmp -s '$work/dav/up-ours.bin' '$big'"
row "S3 download 1 GiB vs rclone" \
  "'$bin' --s3-get '$endpoint' /big.bin '$work/out/ours.bin'" \
  "rclone copyto :s3:bucket/big.bin '$work/out/theirs.bin'" \
  "rclone copyto :s3:bucket/big.bin '$work/out/theirs.bin' && cmp -s '$work/out/theirs.bin' '$big'"
row "  … vs rclone --ignore-checksum" \
  "'$bin' --s3-get '$endpoint' /big.bin '$work/out/ours.bin'" \
  "rclone copyto --ignore-checksum :s3:bucket/big.bin '$work/out/theirs.bin'" \
  "'$bin' --s3-get '$endpoint' /big.bin '$work/out/ours.bin' && cmp -s '$work/out/ours.bin' '$big'"
row "S3 upload 1 GiB vs rclone" \
  "'$bin' --s3-put '$endpoint' '$big' /up-ours.bin" \
  "rclone copyto --ignore-times '$big' :s3:bucket/up-theirs.bin" \
  "rclone copyto :s3:bucket/up-ours.bin '$work/out/ours.bin' && cmp -s '$work/out/ours.bin' '$big'"
echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
