# Shared by the bench/compare.d scripts that time a program in a desktop
# beside Dolphin (sourced, not run): one X server (Xvfb) with a window
# manager (openbox) on the run's session bus, and Dolphin's time to settled.

# Leaves the script (with a word why) unless every tool named is installed
# and a session bus runs.
need_desktop() { # tool…
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "($tool not installed: no comparison)"
      exit 0
    fi
  done
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "(no session bus: bench/compare.sh runs this part on one)"
    exit 0
  fi
}

# Sets $work to a scratch folder and starts the X server and the window
# manager on a display of their own; the script's end stops them and removes
# $work. Services the bus starts (the desktop portal) come up on this
# display, as in a desktop session.
start_desktop() {
  work="$(mktemp -d)"
  display=":$((90 + RANDOM % 400))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  wm=""
  trap 'kill $wm "$xvfb" 2>/dev/null || true; dbus-update-activation-environment DISPLAY= >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  export DISPLAY="$display"
  for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.05; done
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done
  dbus-update-activation-environment DISPLAY="$display" >/dev/null 2>&1 || true
}

# CPU ticks used so far by every process of session $1.
session_ticks() {
  local total=0 pid stat rest
  for pid in $(pgrep -s "$1" 2>/dev/null); do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    rest=${stat##*) }
    set -- "$1" $rest
    total=$((total + ${13} + ${14}))
  done
  echo "$total"
}

# Dolphin in a session of its own, its home $dolphin_home: ms from exec to
# settled (its processes used no CPU for 300 ms once its window showed the
# folder; the time of their last CPU use is taken; 120 s at most).
theirs() { # folder
  local start now last_change=0 last_ticks=-1 ticks quiet=0 sid mapped=""
  start=$(date +%s%N)
  HOME="$dolphin_home" XDG_CONFIG_HOME="$dolphin_home/config" XDG_DATA_HOME="$dolphin_home/data" \
    XDG_CACHE_HOME="$dolphin_home/cache" XDG_RUNTIME_DIR="$dolphin_home/runtime" QT_QPA_PLATFORM=xcb \
    setsid dolphin --new-window "$1" >/dev/null 2>&1 &
  sid=$!
  while :; do
    now=$(date +%s%N)
    if [ -z "$mapped" ] && xwininfo -root -tree 2>/dev/null | grep -q "$(basename "$1")"; then mapped=1; fi
    ticks=$(session_ticks "$sid")
    if [ "$ticks" != "$last_ticks" ]; then
      last_ticks=$ticks
      last_change=$(((now - start) / 1000000))
      quiet=0
    elif [ -n "$mapped" ]; then
      quiet=$((quiet + 1))
      [ "$quiet" -ge 15 ] && break
    fi
    [ $(((now - start) / 1000000)) -gt 120000 ] && break
    sleep 0.02
  done
  kill -- -"$sid" 2>/dev/null || true
  wait "$sid" 2>/dev/null || true
  echo "$last_change"
}
