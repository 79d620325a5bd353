# Ratio helpers for the bench/compare.d scripts (sourced, not run): ours beside
# a reference, alternated over rounds, reported as min/median/max of the
# per-round ratios (below 1: ours is faster).

# "min median max" of numbers given one a line on stdin.
spread() {
  sort -g | awk '{a[NR]=$1} END {
    if (NR == 0) { print "- - -"; exit }
    m = NR % 2 ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2
    printf "%.2f %.2f %.2f\n", a[1], m, a[NR] }'
}

# Wall time in ms of one run of a command (output discarded).
time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e6 }'
}

# Alternates two shell functions (ours first, then the reference) over
# $1 rounds after one warm-up run of each; prints one line:
#   ratio min median max, then the medians of ours and of the reference (ms).
alternate() { # rounds ours-function reference-function
  local rounds="$1" ours="$2" ref="$3" a b ratios="" as="" bs=""
  "$ours" >/dev/null 2>&1
  "$ref" >/dev/null 2>&1
  for _ in $(seq "$rounds"); do
    a=$(time_ms "$ours")
    b=$(time_ms "$ref")
    ratios+="$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')"$'\n'
    as+="$a"$'\n'
    bs+="$b"$'\n'
  done
  printf '%s %s %s\n' "$(printf '%s' "$ratios" | spread)" \
    "$(printf '%s' "$as" | spread | cut -d' ' -f2)" "$(printf '%s' "$bs" | spread | cut -d' ' -f2)"
}

# Pairs the repetitions of two benchmarks of one Google Benchmark CSV run
# (run with --benchmark_repetitions and random interleaving, all rows kept):
# prints ratio min median max, then the median times of each (ms).
paired() { # csv-file ours-name reference-name
  local rows
  rows() { awk -F, -v want="\"$2\"" '$1 == want { print $3 }' "$1"; } # real_time, per repetition
  local ours ref
  ours=$(rows "$1" "$2")
  ref=$(rows "$1" "$3")
  printf '%s %s %s\n' \
    "$(paste <(printf '%s\n' "$ours") <(printf '%s\n' "$ref") | awk '$2 > 0 { printf "%.4f\n", $1 / $2 }' | spread)" \
    "$(printf '%s\n' "$ours" | spread | cut -d' ' -f2)" "$(printf '%s\n' "$ref" | spread | cut -d' ' -f2)"
}
