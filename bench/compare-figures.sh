#!/usr/bin/env bash
# Compares the rows of one bench/compare.sh run with the figures the last run
# recorded, reports each row whose median ratio grew by more than 20 %, and
# records the new figures (rows not run this time keep theirs).
#   compare-figures.sh RUN-OUTPUT FIGURES-FILE
# A row is a line of a part's output holding a label followed by five numbers
# (ratio min, median, max, then ours and the reference), or one that names
# its "median" ratio after the times of both; RUN-OUTPUT has the
# part's name and a tab before each line. FIGURES-FILE holds
# "part<TAB>label<TAB>median ratio" lines.
set -euo pipefail
run="$1"
figures="$2"
touch "$figures"
fresh="$(mktemp)"
trap 'rm -f "$fresh"' EXIT
awk -F'\t' '
  function numeric(x) { return x ~ /^[0-9]+(\.[0-9]+)?$/ }
  {
    part = $1
    n = split($2, f, " ")
    done = 0
    for (i = 2; i + 4 <= n; i++) {
      if (numeric(f[i]) && numeric(f[i+1]) && numeric(f[i+2]) && numeric(f[i+3]) && numeric(f[i+4])) {
        label = f[1]
        for (k = 2; k < i; k++) label = label " " f[k]
        printf "%s\t%s\t%s\n", part, label, f[i+1]
        done = 1
        break
      }
    }
    if (done) next
    # "… ours 12.0 ms  perl loop 10.0 ms  ratio min 1.1 median 1.2 max 1.3" or
    # "… ours 12.0 ms  curl 10.0 ms  ratio 1.2 (1.1-1.3)": the label is the
    # text before "ratio" without the times and sizes.
    at = 0
    for (i = 1; i < n; i++) if (f[i] == "median" && numeric(f[i+1])) { at = i; break }
    if (!at) for (i = 1; i < n; i++) if (f[i] == "ratio" && numeric(f[i+1])) { at = i; break }
    for (i = at; at && i < n; i++) {
      label = ""
      for (k = 1; k < n && f[k] != "ratio" && f[k] != "median"; k++) {
        if (numeric(f[k]) && (f[k+1] == "ms" || f[k+1] == "MiB")) continue
        label = label (label == "" ? "" : " ") f[k]
      }
      printf "%s\t%s\t%s\n", part, label, f[i+1]
      break
    }
  }' "$run" >"$fresh"

echo "== against the last recorded figures ($figures)"
awk -F'\t' '
  FILENAME == ARGV[1] { old[$1 "\t" $2] = $3; next }
  {
    key = $1 "\t" $2
    if (!(key in old)) { printf "  new    %-60s median %s\n", $1 ": " $2, $3; next }
    if (old[key] > 0 && $3 > 1.2 * old[key])
      printf "  REGRESSION %-56s median %s, recorded %s (+%.0f %%)\n", $1 ": " $2, $3, old[key], 100 * ($3 / old[key] - 1)
    else
      printf "  ok     %-60s median %s, recorded %s\n", $1 ": " $2, $3, old[key]
  }' "$figures" "$fresh"

# The new figures replace the old ones of the same rows.
awk -F'\t' 'FILENAME == ARGV[1] { fresh[$1 "\t" $2] = 1; print; next } !(($1 "\t" $2) in fresh)' "$fresh" "$figures" \
  >"$figures.new"
mv "$figures.new" "$figures"
