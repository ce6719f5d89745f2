#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vexa GUI needs.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config brotli
  libasio-dev libfmt-dev libexpected-dev nlohmann-json3-dev libsqlite3-dev libssl-dev
  libcurl4-openssl-dev libarchive-dev libbrotli-dev libglib2.0-dev gsettings-desktop-schemas
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libayatana-appindicator3-dev libkeybinder-3.0-dev libnotify-dev
  libgtest-dev libgmock-dev
  # the source format check
  clang-format git
  # desktop entry and icons: the PNG sizes are drawn from the SVG, the entry is validated
  librsvg2-bin desktop-file-utils
  # running and end-to-end tests
  webkit2gtk-driver xvfb xauth xdotool x11-utils dbus dbus-x11 libglib2.0-bin python3-xlib
  # text another program put on the clipboard, pasted into the window
  xclip
  fonts-noto-cjk python3
  # where a window test's program stands when it stops answering
  gdb
  yt-dlp ffmpeg
  # a folder on a mount that stops answering, for the queue's tests
  fuse3 libfuse3-dev
  # the tray's fallback icon checked for reads inside the indicator library
  valgrind
  # fetching Node.js where the machine has none that the page's tools accept
  # (scripts/node.sh): Debian 12's own, 18.20, is too old for them
  curl ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
