#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Kestrove need.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libicu-dev libgit2-dev
  libcurl4-openssl-dev libssl-dev libsecret-1-dev libglib2.0-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # services and programs the tests start
  dbus dbus-user-session gnome-keyring openssh-client openssh-server rclone
  attr e2fsprogs util-linux procps
  # administrator route
  pkexec
  # reference tools of the benchmark script
  gdu curl jq rsync
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
