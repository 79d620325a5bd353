#!/usr/bin/env bash
# HTTP transfers of one 256 MiB object over loopback to our S3 server:
#   S3Client::download          vs curl GET of a presigned link to the same object
#   S3Client::upload (multipart) and one signed PUT through HTTPTransport
#                               vs curl -T to a presigned PUT link
# Both sides write to and read from the same tmpfs folder, so the disk is out of
# the measurement. Prints throughput, the ratio to curl and peak RSS.
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/RemoteHttpBench"
reps=5

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base="${TMPDIR:-/tmp}"
work="$(mktemp -d "$base/kestrove-remote-bench-XXXXXX")"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The fixture lives in tmpfs for the run; the benchmark program makes it.
export KESTROVE_BENCH_FIXTURES="$work/fixtures"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$KESTROVE_BENCH_FIXTURES" "$XDG_RUNTIME_DIR" "$work/store"
chmod 700 "$XDG_RUNTIME_DIR"
fixture="$KESTROVE_BENCH_FIXTURES/remote-256MiB.bin"
"$bin" --make-fixture

mkfifo "$work/in"
"$bin" --serve "$work/store" "$fixture" <"$work/in" >"$work/serve.out" &
server_pid=$!
exec 3>"$work/in" # keeps the server's stdin open
for _ in $(seq 100); do grep -q '^PUT_URL' "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
endpoint=$(awk '/^ENDPOINT/ { print $2 }' "$work/serve.out")
get_url=$(awk '/^GET_URL/ { print $2 }' "$work/serve.out")
put_url=$(awk '/^PUT_URL/ { print $2 }' "$work/serve.out")

# Best-of-$reps wall time (ms) and the peak RSS (KiB) of a curl command.
curl_best() { # output-var-prefix command...
  local best=999999999 rss=0
  for _ in $(seq $reps); do
    local s e
    s=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/rss" "${@:2}" >/dev/null 2>&1
    e=$(date +%s%N)
    local ms=$(((e - s) / 1000000))
    ((ms < best)) && best=$ms
    rss=$(cat "$work/rss")
  done
  printf -v "$1_ms" '%s' "$best"
  printf -v "$1_rss" '%s' "$rss"
}
curl_best get curl -sf -o "$work/curl-dl.bin" "$get_url"
cmp -s "$work/curl-dl.bin" "$fixture" || echo "warning: curl's download differs from the fixture"
rm -f "$work/curl-dl.bin"
curl_best put curl -sf -o /dev/null -T "$fixture" "$put_url"

# Every repetition is kept: the best wall time and the peak RSS counter of each benchmark.
KESTROVE_S3_ENDPOINT="$endpoint" "$bin" --benchmark_repetitions=$reps --benchmark_min_time=0.5 \
  --benchmark_format=csv 2>/dev/null >"$work/all.csv"
best_ms() { # benchmark name
  awk -F, -v want="\"$1/real_time\"" '$1 == want && (min == "" || $3 < min) { min = $3 } END { printf "%.0f", min }' "$work/all.csv"
}
ours_rss() { # benchmark name
  awk -F, -v want="\"$1/real_time\"" '
    NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"peak_rss_MiB\"") c = i }
    $1 == want && $c > max { max = $c } END { printf "%.1f", max }' "$work/all.csv"
}
mibs() { awk -v ms="$1" 'BEGIN { printf "%.0f", 256 / (ms / 1000) }'; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", 100 * b / a }'; }

dl=$(best_ms BM_S3Download256MiB)
up=$(best_ms BM_S3Upload256MiB)
put=$(best_ms BM_TransportPut256MiB)
printf '%-34s %8s %9s %9s %10s\n' "256 MiB over loopback" "ms" "MiB/s" "vs curl" "peak RSS"
printf '%-34s %8s %9s %9s %9sM\n' "curl GET (presigned)" "$get_ms" "$(mibs "$get_ms")" "" "$((get_rss / 1024))"
printf '%-34s %8s %9s %8s%% %9sM\n' "S3Client download" "$dl" "$(mibs "$dl")" "$(pct "$dl" "$get_ms")" \
  "$(ours_rss BM_S3Download256MiB)"
printf '%-34s %8s %9s %9s %9sM\n' "curl PUT -T (presigned)" "$put_ms" "$(mibs "$put_ms")" "" "$((put_rss / 1024))"
printf '%-34s %8s %9s %8s%% %9sM\n' "HTTPTransport signed PUT" "$put" "$(mibs "$put")" "$(pct "$put" "$put_ms")" \
  "$(ours_rss BM_TransportPut256MiB)"
printf '%-34s %8s %9s %8s%% %9sM\n' "S3Client upload (multipart)" "$up" "$(mibs "$up")" "$(pct "$up" "$put_ms")" \
  "$(ours_rss BM_S3Upload256MiB)"
