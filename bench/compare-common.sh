# Shared by the bench/compare.d scripts (sourced, not run).

# Median wall time in milliseconds of a command run $runs times.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

# One warm-up run, then the median of $runs.
warm_median_ms() {
  "$@" >/dev/null 2>&1
  median_ms "$@"
}

# Makes a fixture once: `ensure_fixture PATH command args…` runs the command
# (which creates PATH) unless a marker "PATH.complete" says an earlier run did.
ensure_fixture() {
  local path="$1"
  shift
  [ -e "$path.complete" ] && return 0
  echo "making $path (once)"
  rm -rf "$path"
  mkdir -p "$(dirname "$path")"
  "$@"
  touch "$path.complete"
}
