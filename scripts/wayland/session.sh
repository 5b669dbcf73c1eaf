#!/usr/bin/env bash
# session.sh COMMAND...: runs COMMAND inside a headless Wayland desktop of
# its own and ends the desktop after it: sway (headless, pixman), PipeWire
# with WirePlumber, xdg-desktop-portal with the wlr backend (screen casts)
# and the KDE backend with kglobalaccel (global shortcuts), all on a private
# session bus (dbus-run-session). sway refuses to run as root, so as root the
# whole desktop and COMMAND run as the unprivileged user nobody. Every wait
# is bounded; COMMAND gets $STEREOVANE_WAYLAND_TIMEOUT seconds (300).
# STEREOVANE_WAYLAND_SCREENCAST=off starts the desktop without its
# screen-cast portal (inner.sh tells how COMMAND brings it back).
# Exits 77 (a skip for CTest) when the desktop is not set up: see
# scripts/wayland-setup.sh.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
CACHE=${STEREOVANE_WAYLAND_CACHE:-/var/tmp/stereovane-wayland}
XDPW="$CACHE/xdpw/xdg-desktop-portal-wlr"
for tool in sway swaymsg grim pipewire wireplumber kglobalaccel5 dbus-run-session setpriv; do
  if ! command -v "$tool" >/dev/null; then
    echo "wayland session: $tool is missing; run scripts/wayland-setup.sh"
    exit 77
  fi
done
if [ ! -x "$XDPW" ]; then
  echo "wayland session: $XDPW is missing; run scripts/wayland-setup.sh"
  exit 77
fi

W=$(mktemp -d /tmp/stereovane-wayland.XXXXXX)
cleanup() { rm -rf "$W"; }
trap cleanup EXIT
mkdir -p "$W/run" "$W/home" "$W/logs"
chmod 755 "$W"
chmod 700 "$W/run"
RUNAS=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$W/run" "$W/home" "$W/logs"
  RUNAS=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
# What the command's run needs from the caller's environment.
PASS=()
for name in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS GTEST_FILTER GTEST_OUTPUT \
            GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX STEREOVANE_WAYLAND_TIMEOUT STEREOVANE_XDPW_LOG \
            STEREOVANE_WAYLAND_SCREENCAST; do
  if [ -n "${!name:-}" ]; then PASS+=("$name=${!name}"); fi
done
status=0
"${RUNAS[@]}" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME="$W/home" \
    XDG_RUNTIME_DIR="$W/run" LOGS="$W/logs" HERE="$HERE" XDPW="$XDPW" "${PASS[@]}" \
  dbus-run-session -- bash "$HERE/inner.sh" "$@" || status=$?
if [ "$status" -ne 0 ]; then
  for log in "$W"/logs/*.log; do
    [ -s "$log" ] || continue
    echo "---- $(basename "$log") (last lines)"
    tail -n 20 "$log"
  done
fi
exit "$status"
