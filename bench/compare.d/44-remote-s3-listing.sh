#!/usr/bin/env bash
# Listing a folder of 10,000 keys on an S3 server that continues a listing
# only through the first version (ListObjectsV2 continuations answered 501),
# over loopback, each a whole process alternated with `rclone lsf` told to
# list that way (--s3-list-version 1):
#   remembered   a client made from a saved server whose record says so (what
#                every connection after the first one is);
#   first        a client that has to find out (the first connection).
# Min/median/max of the per-round ratios (below 1: ours is faster).
# Expects KESTROVE_BENCH_BIN (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/RemoteHttpBench"
rounds="${KESTROVE_REMOTE_ROUNDS:-7}"
here="$(dirname "$0")"
source "$here/../compare-rounds.sh"
if ! command -v rclone >/dev/null; then
  echo "(rclone not installed: no comparison)"
  exit 0
fi

work="$(mktemp -d)"
server=""
trap 'exec 3>&- 2>/dev/null || true; [ -n "$server" ] && wait "$server" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/serve.in"
"$bin" --serve-listing 10000 <"$work/serve.in" >"$work/serve.out" 2>&1 &
server=$!
exec 3>"$work/serve.in" # the server runs until this closes
for _ in $(seq 600); do grep -q '^ENDPOINT' "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
endpoint=$(awk '/^ENDPOINT/ { print $2 }' "$work/serve.out")

export RCLONE_CONFIG=/dev/null RCLONE_CONFIG_LB_TYPE=s3 RCLONE_CONFIG_LB_PROVIDER=Other \
  RCLONE_CONFIG_LB_ENDPOINT="$endpoint" RCLONE_CONFIG_LB_ACCESS_KEY_ID=KESTROVELOOPBACK \
  RCLONE_CONFIG_LB_SECRET_ACCESS_KEY=loopback-secret RCLONE_CONFIG_LB_REGION=us-east-1 \
  RCLONE_CONFIG_LB_FORCE_PATH_STYLE=true
unset AWS_CA_BUNDLE # rclone refuses its own plain-HTTP transport with a CA bundle set

remembered() { "$bin" --s3-list "$endpoint" /many 1; }
first() { "$bin" --s3-list "$endpoint" /many 0; }
theirs() { rclone lsf --s3-list-version 1 lb:bucket/many; }
echo "keys listed: ours $(remembered) (first connection $(first)), rclone $(theirs | wc -l)"
printf '%-48s %6s %6s %6s   %10s %10s\n' "ours / rclone lsf (ratio per round)" min median max "ours ms" "rclone ms"
for kind in remembered first; do
  read -r lo mid hi a b < <(alternate "$rounds" "$kind" theirs)
  printf '%-48s %6s %6s %6s   %10s %10s   (target median <= 1.2)\n' "S3 list 10,000 keys, $kind / rclone lsf" \
    "$lo" "$mid" "$hi" "$a" "$b"
done
