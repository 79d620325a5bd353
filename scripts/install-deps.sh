#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Kestrove need.
# Idempotent: only packages that are missing are installed. With --tests it
# also installs the tools only the tests use.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config lld
  # libraries
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libicu-dev libgit2-dev
  libcurl4-openssl-dev libssl-dev libsecret-1-dev libglib2.0-dev
  # SFTP servers, spoken through libssh
  libssh-dev
  # the application: widgets, sound, SVG icons and their fallback theme
  qt6-multimedia-dev libqt6svg6 breeze-icon-theme desktop-file-utils xdg-utils
  # PDF pages (thumbnails, previews, the inspector); video frames and media
  # facts (ffmpeg, ffprobe); picture metadata
  qt6-pdf-dev ffmpeg libexiv2-dev
  # PDF tools (combine, split, turn, passwords, info; shrinking through
  # Ghostscript), HEIC pictures, the disk-growth chart
  libqpdf-dev ghostscript libheif-dev qt6-charts-dev libqt6opengl6-dev
  # asking other programs' windows to close (a busy volume), on X11; the
  # key that sends other programs' file dialogs to a folder (XTest)
  libxcb1-dev libxcb-xtest0-dev
  # activation tokens under Wayland for the programs Kestrove starts (Qt's native
  # interface), and a compositor that hands them out for the tests; KWin's blur
  # behind the window under Wayland
  libwayland-dev wayland-protocols plasma-wayland-protocols qt6-base-private-dev sway
  # Qt's readers of TIFF, WebP and other picture formats, for thumbnails and previews
  qt6-image-formats-plugins
  # Qt's Wayland platform, so Kestrove runs as a Wayland client of its own
  # (the tests under weston and sway need it too)
  qt6-wayland
  # the fonts' configuration, loaded beside the display's connection at launch
  libfontconfig-dev
  # the desktop's search index (Tracker 3): its library and the miner's settings
  libtracker-sparql-3.0-dev tracker-miner-fs
  # archives: browsing, expanding and zipping
  libarchive-dev
  # Markdown in previews (CommonMark with GitHub's tables)
  libmd4c-dev libmd4c-html0-dev
  # text recognition in pictures, with its English data
  libtesseract-dev tesseract-ocr-eng
  # the text of old Word documents
  catdoc antiword
  # the text of Apple's office documents (pages2text, numbers2text, key2text)
  libetonyek-tools
  # synonyms that widen the words of a search by meaning
  wordnet-base
  # Apple disk images (.dmg), converted to raw images before they are attached;
  # the APFS volumes they may hold, mounted read-only through FUSE (fsapfsmount)
  dmg2img libfsapfs-utils
  # tests and benchmarks; the tests' own MIME database and fonts
  libgtest-dev libgmock-dev libbenchmark-dev shared-mime-info fonts-dejavu-core
  # services and programs the tests start
  dbus dbus-user-session gnome-keyring openssh-client openssh-server rclone
  attr e2fsprogs util-linux procps
  # the file-operation self-test's scratch volumes (ext4 and exFAT, loop or FUSE)
  exfatprogs exfat-fuse fuse2fs fuse3 udisks2
  # earlier versions of a file: a btrfs volume with snapshots in the tests
  btrfs-progs
  # the phone page's QR code; the test that reads it back
  libqrencode-dev zbar-tools
  # the phone page's web server
  libmicrohttpd-dev
  # phones and cameras connected by cable (PTP and MTP)
  libgphoto2-dev
  # encrypted folders (the vault)
  gocryptfs
  # network places: smb, sftp, ftp, dav and nfs locations mounted through GVfs
  gvfs gvfs-backends gvfs-fuse
  # icons chosen for files and folders: the desktop's metadata service (gvfsd-metadata)
  gvfs-daemons
  # file servers announced on the local network
  libavahi-client-dev
  # a display for checking the application without a desktop, and a window
  # manager on it, as a desktop has (the self-check runs there too)
  xvfb xauth openbox x11-utils
  # a Wayland compositor for the menu and window background checks, fed from
  # Xvfb with a real pointer
  weston xdotool
  # runs the third-party S3 server the S3 client is also tested against
  nodejs
  # administrator route
  pkexec
  # reference tools of the benchmark script
  gdu curl jq rsync jdupes fdupes fd-find ripgrep
  # checks of the packaged files: AppStream metadata (desktop entries: desktop-file-utils)
  appstream
)

# Another installer (the desktop's automatic updates, say) may hold the
# package lock: wait for it, up to KESTROVE_APT_WAIT seconds (15 minutes),
# saying so, rather than failing at once.
apt_wait=${KESTROVE_APT_WAIT:-900}
wait_for_package_lock() {
  local waited=0
  while lslocks -n -o PATH 2>/dev/null | grep -qE '^/var/lib/(dpkg/lock(-frontend)?|apt/lists/lock)$'; do
    if ((waited == 0)); then
      echo "Another installer holds the package lock; waiting up to $((apt_wait / 60)) minutes for it to finish…"
    fi
    if ((waited >= apt_wait)); then
      echo "error: the package lock was still held after $((apt_wait / 60)) minutes; try again once the other installer is done" >&2
      exit 1
    fi
    sleep 5
    waited=$((waited + 5))
  done
}
apt_install() {
  echo "Installing: $*"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  wait_for_package_lock
  $sudo apt-get -o DPkg::Lock::Timeout="$apt_wait" update -qq
  wait_for_package_lock
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout="$apt_wait" install -y -qq --no-install-recommends "$@"
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  apt_install "${missing[@]}"
fi

# With --tests: also what only the tests use.
[ "${1:-}" = "--tests" ] || exit 0

# The shells the terminal's quoting is tried against, each run for real;
# recognition data of a language with letters outside Latin-1, for the text
# layer of searchable PDFs; the browser the phone page is tested in; the
# tool that makes an empty APFS volume for the Apple disk image tests (mkapfs).
test_packages=(zsh fish mksh tesseract-ocr-rus chromium apfsprogs)
missing=()
for p in "${test_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  apt_install "${missing[@]}"
fi

# The third-party S3 server (an npm package, run with nodejs) that the S3
# client is tested against besides our own loopback server, so a signing
# mistake shared by both sides can't pass. Installed once into the build
# folder; afterwards the tests need no network. When it can't be installed
# the tests that use it skip and say so.
root="$(cd "$(dirname "$0")/.." && pwd)"
tools="${KESTROVE_BUILD_DIR:-$root/build}/test-tools"
s3rver="@20minutes/s3rver@4.0.4"
if ! grep -qs '"version": "4.0.4"' "$tools/node_modules/@20minutes/s3rver/package.json"; then
  if ! command -v npm >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    wait_for_package_lock
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout="$apt_wait" install -y -qq --no-install-recommends npm ||
      echo "warning: npm couldn't be installed; the third-party S3 server tests will skip" >&2
  fi
  mkdir -p "$tools"
  if command -v npm >/dev/null; then
    npm install --prefix "$tools" --no-audit --no-fund --no-package-lock --loglevel=error "$s3rver" ||
      echo "warning: $s3rver couldn't be installed; the third-party S3 server tests will skip" >&2
  fi
fi

# The driver of the browser the phone page is tested in (npm's puppeteer-core,
# at the version tests/browser/package.json names, against Debian's
# chromium), installed once beside the S3 server. When it can't be
# installed the browser test skips and says so.
browser="$tools/browser"
wanted="$(sed -n 's/.*"puppeteer-core": "\(.*\)".*/\1/p' "$root/tests/browser/package.json")"
if ! grep -qs "\"version\": \"$wanted\"" "$browser/node_modules/puppeteer-core/package.json"; then
  if command -v npm >/dev/null; then
    mkdir -p "$browser"
    cp "$root/tests/browser/package.json" "$browser/package.json"
    npm install --prefix "$browser" --no-audit --no-fund --no-package-lock --loglevel=error ||
      echo "warning: puppeteer-core couldn't be installed; the phone page's browser test will skip" >&2
  fi
fi

# The server removes a deleted key's emptied parent folders on its own disk
# without a lock, so the several deletions of one multi-object delete race
# each other and one of them answers 500 now and then. Real S3 has no such
# folders. Make its clean-up tolerate a folder that a sibling deletion has
# already removed (both edits are no-ops when already made).
store="$tools/node_modules/@20minutes/s3rver/lib/stores/filesystem.js"
if [ -f "$store" ]; then
  perl -0pi -e '
    s{!readdirSync\(path\.join\(bucketPath, \.\.\.parts\)\)\.length}
     {!(() => { try { return readdirSync(path.join(bucketPath, ...parts)); } catch (err) { if (err.code === "ENOENT") return [null]; throw err; } })().length};
    s{(await fs\.rm\(path\.join\(bucketPath, \.\.\.parts\), \{ recursive: true)( \}\);)}{$1, force: true$2}' "$store"
  if ! grep -q 'err.code === "ENOENT") return \[null\]' "$store" || ! grep -q 'recursive: true, force: true' "$store"; then
    echo "error: couldn't mend the S3 test server's deletion race in $store" >&2
    exit 1
  fi
fi
