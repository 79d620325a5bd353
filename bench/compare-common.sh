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

# Wall time in microseconds of one run of a command given as text.
elapsed_us() {
  local start end
  start=$(date +%s%N)
  eval "$1" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

# Runs two commands (given as text) in turn over $rounds rounds, with
# `prepare` run before each one outside the timing, and prints
# "ours_median_ms reference_median_ms ratio_min ratio_median ratio_max",
# the ratio being ours / reference within one round.
alternate_ratio() { # prepare ours reference
  local a b ratios=() as=() bs=()
  for _ in $(seq "$rounds"); do
    eval "$1"
    a=$(elapsed_us "$2")
    eval "$1"
    b=$(elapsed_us "$3")
    as+=("$a")
    bs+=("$b")
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
  done
  local am bm
  am=$(printf '%s\n' "${as[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}')
  bm=$(printf '%s\n' "${bs[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}')
  printf '%s\n' "${ratios[@]}" | sort -g |
    awk -v am="$am" -v bm="$bm" '{r[NR]=$1} END {printf "%s %s %.2f %.2f %.2f\n", am, bm, r[1], r[int((NR+1)/2)], r[NR]}'
}
