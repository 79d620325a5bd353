#!/usr/bin/env bash
# The launch and a large folder as a user sees them.
#   LaunchBench (offscreen, figures printed by the program itself): exec to the
#   first drawn window with no session bus and with a desktop portal that never
#   comes up; on a folder of 100,000 entries exec to the listing drawn and the
#   longest stretch the main thread did not answer.
#   Beside Dolphin, where it and Xvfb are installed (one X server, the two
#   programs alternated round by round, measured from outside the same way):
#   exec to the first window mapped, and exec to the program settled on the
#   folder of 100,000 entries (its processes used no CPU for 300 ms; the time of
#   their last CPU use is taken; 120 s at most). Without Dolphin only our own
#   figures print.
# Expects KESTROVE_BENCH_BIN, KESTROVE_BENCH_FIXTURES and KESTROVE_BUILD_DIR
# (set by bench/compare.sh).
set -euo pipefail
bin="${KESTROVE_BENCH_BIN:?}"
fixtures="${KESTROVE_BENCH_FIXTURES:?}"
program="${KESTROVE_BIN:-${KESTROVE_BUILD_DIR:?}/bin/kestrove}"
rounds="${KESTROVE_LAUNCH_ROUNDS:-5}"

here="$(dirname "$0")"
source "$here/../compare-rounds.sh"
source "$here/../compare-desktop.sh"

KESTROVE_BIN="$program" KESTROVE_BENCH_DIR="$fixtures/launch" "$bin/LaunchBench" 2>/dev/null |
  grep -E '^(BM_|-)' || true
folder="$fixtures/launch/folder-100k" # made by LaunchBench
[ -d "$folder" ] || exit 0

if ! command -v dolphin >/dev/null || ! command -v Xvfb >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "(Dolphin or Xvfb not installed: no comparison)"
  exit 0
fi

work="$(mktemp -d)"
display=":$((90 + RANDOM % 400))"
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY="$display"
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.05; done

# Runs a command in a session of its own on the X display; prints
# "ms-to-window-mapped ms-to-settled" (settled: the last CPU use before 300 ms without any).
watch_run() { # title-pattern command...
  local pattern="$1" start now mapped="" last_change=0 last_ticks=-1 ticks quiet=0 sid id
  shift
  start=$(date +%s%N)
  setsid "$@" >/dev/null 2>&1 &
  sid=$!
  while :; do
    now=$(date +%s%N)
    if [ -z "$mapped" ]; then
      for id in $(xwininfo -root -tree 2>/dev/null | awk -v p="$pattern" 'index($0, p) { print $1 }'); do
        if xwininfo -id "$id" 2>/dev/null | grep -q IsViewable; then
          mapped=$(((now - start) / 1000000))
          break
        fi
      done
    fi
    ticks=$(session_ticks "$sid")
    if [ "$ticks" != "$last_ticks" ]; then
      last_ticks=$ticks
      last_change=$(((now - start) / 1000000))
      quiet=0
    elif [ -n "$mapped" ]; then
      quiet=$((quiet + 1))
      [ "$quiet" -ge 15 ] && break
    fi
    [ $(((now - start) / 1000000)) -gt 120000 ] && break # a program that never settles: 120 s at most
    sleep 0.02
  done
  kill -- -"$sid" 2>/dev/null || true
  wait "$sid" 2>/dev/null || true
  echo "${mapped:-0} $last_change"
}

# Ours gets a new home each run; Dolphin one home, warmed up once (its first
# start in a new home builds its caches).
ours() { # folder
  local home
  home=$(mktemp -d "$work/ours-XXXXXX")
  mkdir -p "$home/runtime" "$home/config/Kestrove" && chmod 700 "$home/runtime"
  # A returning user: the welcome tour was shown.
  printf '{"WelcomeShown":true}' >"$home/config/Kestrove/app.kestrove.Kestrove.json"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb watch_run "$(basename "$1")" "$program" "$1"
}
dolphin_home="$work/dolphin"
mkdir -p "$dolphin_home/runtime" && chmod 700 "$dolphin_home/runtime"
theirs() { # folder
  HOME="$dolphin_home" XDG_CONFIG_HOME="$dolphin_home/config" XDG_DATA_HOME="$dolphin_home/data" \
    XDG_CACHE_HOME="$dolphin_home/cache" XDG_RUNTIME_DIR="$dolphin_home/runtime" QT_QPA_PLATFORM=xcb \
    watch_run "$(basename "$1")" dolphin --new-window "$1"
}

small="$work/empty-folder"
mkdir -p "$small"
theirs "$small" >/dev/null
theirs "$folder" >/dev/null
maps="" settles="" om="" dm="" os="" ds=""
for _ in $(seq "$rounds"); do
  read -r a _ < <(ours "$small")
  read -r b _ < <(theirs "$small")
  maps+="$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.4f", a / b }')"$'\n'
  om+="$a"$'\n'
  dm+="$b"$'\n'
  read -r _ a < <(ours "$folder")
  read -r _ b < <(theirs "$folder")
  settles+="$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.4f", a / b }')"$'\n'
  os+="$a"$'\n'
  ds+="$b"$'\n'
done
median() { printf '%s' "$1" | spread | cut -d' ' -f2; }
printf '%-48s %6s %6s %6s   %10s %10s\n' "ours / Dolphin (ratio per round)" min median max "ours ms" "Dolphin ms"
read -r lo mid hi < <(printf '%s' "$maps" | spread)
printf '%-48s %6s %6s %6s   %10s %10s\n' "exec to first window mapped" "$lo" "$mid" "$hi" "$(median "$om")" \
  "$(median "$dm")"
read -r lo mid hi < <(printf '%s' "$settles" | spread)
printf '%-48s %6s %6s %6s   %10s %10s   (target median <= 0.25)\n' "exec to settled on 100,000 entries" "$lo" "$mid" \
  "$hi" "$(median "$os")" "$(median "$ds")"
