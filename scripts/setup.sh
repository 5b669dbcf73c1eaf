#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Quick when everything is already there: it asks dpkg first and only calls
# apt-get for what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  nanopb libnanopb-dev protobuf-compiler
  zlib1g-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libplist-dev libicu-dev
  libhidapi-dev libopencv-dev
  qt6-base-dev qt6-svg-dev libgl-dev qt6-wayland
  libpipewire-0.3-dev libwayland-dev
  libx11-dev libxrandr-dev libxtst-dev libxext-dev libxi-dev xvfb xauth
  dbus-daemon
  libxkbcommon-dev libxkbcommon-x11-dev libxcb-xkb-dev
  libcpp-httplib-dev
  python3 python3-onnx python3-numpy
  lua5.4 liblua5.4-dev
  desktop-file-utils appstream man-db
  # a window manager, for the tests that close a window through one
  openbox
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
