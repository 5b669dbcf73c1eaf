#!/usr/bin/env bash
# Sets up what the Wayland tests need on Debian 12: sway, grim (reads an
# output's pixels back), PipeWire with WirePlumber, xdg-desktop-portal with
# the wlr backend (screen casts) and the KDE backend with kglobalaccel
# (global shortcuts), and a CI-only rebuild of xdg-desktop-portal-wlr.
# Debian's 0.7.0 refuses to cast without
# a DMA-BUF format, which a machine without a GPU (pixman rendering) cannot
# offer; the rebuild, from Debian's own source package with a one-line
# patch, casts over shared memory. It lives in the cache folder
# ($STEREOVANE_WAYLAND_CACHE, /var/tmp/stereovane-wayland by default) and is
# never installed. Quick when everything is already there.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${STEREOVANE_WAYLAND_CACHE:-/var/tmp/stereovane-wayland}
XDPW_VERSION=0.7.0-1

PACKAGES=(
  sway grim pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
  xdg-desktop-portal-kde libkf5globalaccel-bin qt6-wayland dbus-daemon util-linux
  meson ninja-build pkg-config patch dpkg-dev libdrm-dev libinih-dev libgbm-dev libwayland-dev
  wayland-protocols libsystemd-dev libpipewire-0.3-dev
)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "wayland-setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

XDPW="$CACHE/xdpw/xdg-desktop-portal-wlr"
STAMP="$CACHE/xdpw/.patch.sha256"
want=$(sha256sum "$HERE/wayland/xdpw-shm-only.patch" | cut -d' ' -f1)
if [ -x "$XDPW" ] && [ "$(cat "$STAMP" 2>/dev/null)" = "$want" ]; then exit 0; fi

echo "wayland-setup: rebuilding xdg-desktop-portal-wlr $XDPW_VERSION for shared-memory casts"
rm -rf "$CACHE/xdpw" "$CACHE/apt" "$CACHE/src"
A="$CACHE/apt"
mkdir -p "$A/lists/partial" "$A/cache/archives/partial" "$A/parts" "$CACHE/src"
# The source package from the machine's own archive, fetched with an apt
# configuration of its own so the system's sources stay as they are.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$A/parts/debian-src.sources"
else
  grep -h '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' > "$A/parts/debian-src.list"
fi
: > "$A/sources.list"
O=(-o Dir::Etc::SourceList="$A/sources.list" -o Dir::Etc::SourceParts="$A/parts"
   -o Dir::State::Lists="$A/lists" -o Dir::Cache="$A/cache")
apt-get "${O[@]}" update -qq
(cd "$CACHE/src" && apt-get "${O[@]}" source -qq "xdg-desktop-portal-wlr=$XDPW_VERSION" >/dev/null 2>&1)
SRC="$CACHE/src/xdg-desktop-portal-wlr-${XDPW_VERSION%-*}"
(cd "$SRC" && patch -p1 -s < "$HERE/wayland/xdpw-shm-only.patch")
meson setup "$CACHE/xdpw" "$SRC" -Dsystemd=disabled -Dman-pages=disabled >"$CACHE/meson.log"
ninja -C "$CACHE/xdpw" >"$CACHE/ninja.log"
echo "$want" > "$STAMP"
rm -rf "$CACHE/apt"
# The stack may run as another user (sway refuses root): it must read this.
chmod -R a+rX "$CACHE"
