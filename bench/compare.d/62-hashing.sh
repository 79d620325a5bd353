#!/usr/bin/env bash
# SHA-256 of a 2 GiB file, warm cache: HashingBench --sha256 (whole process)
# alternated with `openssl dgst -sha256`; min/median/max of the per-round
# ratios (below 1: ours is faster). First checks that both give one digest.
# Expects KESTROVE_BENCH_BIN and KESTROVE_BENCH_FIXTURES (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}/HashingBench"
file="${KESTROVE_BENCH_FIXTURES:?}/hash-2g"
rounds="${KESTROVE_HASHING_RUNS:-5}"

here="$(dirname "$0")"
source "$here/../compare-common.sh"
source "$here/../compare-rounds.sh"
ensure_fixture "$file" "$bin" --make-file "$file" 2048
sync

ours_digest=$("$bin" --sha256 "$file")
openssl_digest=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
[ "$ours_digest" = "$openssl_digest" ] && echo "same digest as openssl" || echo "DIFFERENT digest from openssl"

ours() { "$bin" --sha256 "$file"; }
openssl_run() { openssl dgst -sha256 "$file"; }
printf '%-40s %6s %6s %6s   %10s %10s\n' "ours / reference (ratio per round)" min median max "ours ms" "ref ms"
read -r lo mid hi a b < <(alternate "$rounds" ours openssl_run)
printf '%-40s %6s %6s %6s   %10.1f %10.1f\n' "sha256 2 GiB / openssl dgst (target <= 1)" "$lo" "$mid" "$hi" "$a" "$b"
