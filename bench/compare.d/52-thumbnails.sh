#!/usr/bin/env bash
# Opening a folder of 2,000 JPEG photographs (1600 × 1200) in the icon view
# beside Dolphin, as a user does: one X server (Xvfb) with a window manager
# (openbox) and the run's session bus with the desktop's own services
# (bench/compare.sh starts them). Each program is started anew on the folder,
# the two alternated round by round:
#   cold     both programs' thumbnail caches emptied first (the shared cache
#            $XDG_CACHE_HOME/thumbnails, the only one either keeps on disk);
#   warm     the same folder opened again right after, its thumbnails cached.
#   ours     exec to the last picture of the window's shown rows drawn: the
#            program is started with KESTROVE_LAUNCH_PROBE=thumbnails and
#            prints a line at the first paint after every shown row has its
#            picture; timed from outside to that line;
#   Dolphin  exec to settled (its processes used no CPU for 300 ms; the time of
#            their last CPU use is taken; 120 s at most).
# Then how many thumbnails each program's cold run stored.
# Expects KESTROVE_BENCH_BIN, KESTROVE_BENCH_FIXTURES and KESTROVE_BUILD_DIR
# (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}"
fixtures="${KESTROVE_BENCH_FIXTURES:?}"
program="${KESTROVE_BIN:-${KESTROVE_BUILD_DIR:?}/bin/kestrove}"
rounds="${KESTROVE_THUMBNAIL_ROUNDS:-5}"

here="$(dirname "$0")"
source "$here/../compare-common.sh"
source "$here/../compare-rounds.sh"
source "$here/../compare-desktop.sh"

need_desktop dolphin Xvfb openbox xwininfo xprop

folder="$fixtures/photos-2000"
ensure_fixture "$folder" "$bin/ThumbnailFolderBench" --make-folder "$folder" 2000
sync

start_desktop

# Ours with new settings each run (a window of the last run would be opened
# again beside the folder's) and its cache kept from run to run, as Dolphin's
# is, for the warm runs: ms from exec to the line the program prints once
# every shown row's picture is drawn, and how many pictures that was.
ours() { # folder
  local start line="" end pid
  rm -rf "$ours_home/config" "$ours_home/data"
  mkdir -p "$ours_home/config/Kestrove"
  printf '{"WelcomeShown":true,"ViewMode":"icons"}' >"$ours_home/config/Kestrove/app.kestrove.Kestrove.json"
  start=$(date +%s%N)
  exec {probe}< <(HOME="$ours_home" XDG_CONFIG_HOME="$ours_home/config" XDG_DATA_HOME="$ours_home/data" \
    XDG_CACHE_HOME="$ours_home/cache" XDG_RUNTIME_DIR="$ours_home/runtime" QT_QPA_PLATFORM=xcb \
    KESTROVE_LAUNCH_PROBE=thumbnails timeout 120 "$program" "$1" 2>/dev/null)
  pid=$!
  while IFS= read -r line <&"$probe"; do
    case "$line" in thumbnails*) break ;; esac
  done
  end=$(date +%s%N)
  exec {probe}<&-
  wait "$pid" 2>/dev/null || true
  echo "$(((end - start) / 1000000)) $(echo "$line" | awk '{ print $2 }')"
}

ours_home="$work/ours"
mkdir -p "$ours_home/runtime" && chmod 700 "$ours_home/runtime"
dolphin_home="$work/dolphin"
mkdir -p "$dolphin_home/runtime" && chmod 700 "$dolphin_home/runtime"
theirs "$folder" >/dev/null # its first start in a new home builds its caches
ours "$folder" >/dev/null
stored() { find "$1" -name '*.png' 2>/dev/null | wc -l; }

cold_ratios="" warm_ratios="" cold_as="" cold_bs="" warm_as="" warm_bs="" pictures="" ours_stored="" their_stored=""
for _ in $(seq "$rounds"); do
  rm -rf "$ours_home/cache/thumbnails"
  read -r a pictures < <(ours "$folder")
  ours_stored=$(stored "$ours_home/cache/thumbnails")
  rm -rf "$dolphin_home/cache/thumbnails"
  b=$(theirs "$folder")
  their_stored=$(stored "$dolphin_home/cache/thumbnails")
  cold_ratios+="$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.4f", a / b }')"$'\n'
  cold_as+="$a"$'\n'
  cold_bs+="$b"$'\n'
  read -r a _ < <(ours "$folder")
  b=$(theirs "$folder")
  warm_ratios+="$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.4f", a / b }')"$'\n'
  warm_as+="$a"$'\n'
  warm_bs+="$b"$'\n'
done

printf '%-48s %6s %6s %6s   %10s %10s\n' "ours / Dolphin (ratio per round)" min median max "ours ms" "Dolphin ms"
report() { # label ratios ours-times their-times target
  read -r lo mid hi < <(printf '%s' "$2" | spread)
  printf '%-48s %6s %6s %6s   %10s %10s   (target median <= %s; %s pictures shown)\n' "$1" "$lo" "$mid" "$hi" \
    "$(printf '%s' "$3" | spread | cut -d' ' -f2)" "$(printf '%s' "$4" | spread | cut -d' ' -f2)" "$5" \
    "${pictures:-?}"
}
report "thumbnails of 2000 JPEGs, icons, cold caches" "$cold_ratios" "$cold_as" "$cold_bs" 0.15
report "thumbnails of 2000 JPEGs, icons, warm caches" "$warm_ratios" "$warm_as" "$warm_bs" 0.25
echo "(thumbnails stored by a cold run: ours $ours_stored, Dolphin $their_stored)"
