#!/usr/bin/env bash
# Opening a folder of 10,000 and one of 100,000 files as a user does, beside
# Dolphin: one X server (Xvfb) with a window manager (openbox), the run's
# session bus with the desktop's metadata service running (bench/compare.sh
# starts it), and a few files of each folder with an icon of their own
# chosen (stored by that service). The two programs are alternated round by
# round, each started anew on the folder:
#   ours     exec to the last row drawn: the program is started with
#            KESTROVE_LAUNCH_PROBE=listing and prints a line once its pane has
#            listed the whole folder and drawn it; timed from outside to that line;
#   Dolphin  exec to settled (its processes used no CPU for 300 ms; the time of
#            their last CPU use is taken; 120 s at most).
# Expects KESTROVE_BENCH_BIN, KESTROVE_BENCH_FIXTURES and KESTROVE_BUILD_DIR
# (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}"
fixtures="${KESTROVE_BENCH_FIXTURES:?}"
program="${KESTROVE_BIN:-${KESTROVE_BUILD_DIR:?}/bin/kestrove}"
rounds="${KESTROVE_OPEN_ROUNDS:-5}"

here="$(dirname "$0")"
source "$here/../compare-common.sh"
source "$here/../compare-rounds.sh"
source "$here/../compare-desktop.sh"

need_desktop dolphin Xvfb openbox xwininfo xprop gio

ensure_fixture "$fixtures/open-10k" "$bin/ListingBench" --make-fixture "$fixtures/open-10k" 10000
ensure_fixture "$fixtures/open-100k" "$bin/ListingBench" --make-fixture "$fixtures/open-100k" 100000
sync

start_desktop

# A few icons of their own, set through the desktop's metadata service.
picture="$work/icon.png"
cp "$(ls /usr/share/pixmaps/*.png /usr/share/icons/hicolor/48x48/apps/*.png 2>/dev/null | head -1)" "$picture"
for size in 10k 100k; do
  mapfile -t chosen < <(ls -U "$fixtures/open-$size" | head -5)
  for entry in "${chosen[@]}"; do
    gio set "$fixtures/open-$size/$entry" metadata::custom-icon "file://$picture"
  done
done

# Ours with a new home each run (the session's data folder, where the
# metadata service keeps its store, is kept): ms from exec to the line the
# program prints once the whole folder is drawn, and the rows it listed.
ours() { # folder
  local home start line="" end pid
  home=$(mktemp -d "$work/ours-XXXXXX")
  mkdir -p "$home/runtime" "$home/config/Kestrove" && chmod 700 "$home/runtime"
  printf '{"WelcomeShown":true}' >"$home/config/Kestrove/app.kestrove.Kestrove.json"
  start=$(date +%s%N)
  exec {probe}< <(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb KESTROVE_LAUNCH_PROBE=listing \
    timeout 120 "$program" "$1" 2>/dev/null)
  pid=$!
  while IFS= read -r line <&"$probe"; do
    case "$line" in listed*) break ;; esac
  done
  end=$(date +%s%N)
  exec {probe}<&-
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  echo "$(((end - start) / 1000000)) $(echo "$line" | awk '{ print $2 }')"
}

dolphin_home="$work/dolphin"
mkdir -p "$dolphin_home/runtime" && chmod 700 "$dolphin_home/runtime"
theirs "$fixtures/open-10k" >/dev/null # its first start in a new home builds its caches

printf '%-48s %6s %6s %6s   %10s %10s\n' "ours / Dolphin (ratio per round)" min median max "ours ms" "Dolphin ms"
for size in 10k 100k; do
  folder="$fixtures/open-$size"
  target=$([ "$size" = 10k ] && echo 0.25 || echo 0.15)
  ratios="" as="" bs="" rows=""
  ours "$folder" >/dev/null
  theirs "$folder" >/dev/null
  for _ in $(seq "$rounds"); do
    read -r a rows < <(ours "$folder")
    b=$(theirs "$folder")
    ratios+="$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.4f", a / b }')"$'\n'
    as+="$a"$'\n'
    bs+="$b"$'\n'
  done
  read -r lo mid hi < <(printf '%s' "$ratios" | spread)
  printf '%-48s %6s %6s %6s   %10s %10s   (target median <= %s; %s rows listed)\n' \
    "open $size files, custom icons, to last row drawn" "$lo" "$mid" "$hi" \
    "$(printf '%s' "$as" | spread | cut -d' ' -f2)" "$(printf '%s' "$bs" | spread | cut -d' ' -f2)" "$target" "${rows:-?}"
done
