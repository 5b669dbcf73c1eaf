#!/usr/bin/env bash
# The desktop of session.sh, inside its private session bus; runs "$@" in
# it. Every process started for it (here, or later by screencast-on.sh) is
# ended by its PID, in reverse order. With STEREOVANE_WAYLAND_SCREENCAST=off
# the desktop has no screen-cast portal, as a desktop without its portal
# package has none, and the command gets the script that brings it back as
# $STEREOVANE_SCREENCAST_ON.
set -uo pipefail
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
export SWAYSOCK="$XDG_RUNTIME_DIR/sway-ipc.sock"
source "$HERE/desktop.sh"
cleanup() {
  if [ -f "$PIDFILE" ]; then
    tac "$PIDFILE" | while read -r _ pid; do kill "$pid" 2>/dev/null; done
  fi
  wait 2>/dev/null
}
trap cleanup EXIT

t0=$(ms)
start sway sway -c "$HERE/sway.conf"
wait_for "sway socket" sh -c 'ls "$XDG_RUNTIME_DIR"/wayland-* | grep -qv lock'
WAYLAND_DISPLAY=$(basename "$(ls "$XDG_RUNTIME_DIR"/wayland-* | grep -v lock | head -n1)")
export WAYLAND_DISPLAY
wait_for "sway IPC" swaymsg -t get_outputs
start pipewire pipewire
wait_for "PipeWire socket" test -S "$XDG_RUNTIME_DIR/pipewire-0"
start wireplumber wireplumber
wait_for "WirePlumber" sh -c 'wpctl status | grep -q WirePlumber'
SCREENCAST=${STEREOVANE_WAYLAND_SCREENCAST:-on}
if [ "$SCREENCAST" = on ]; then start_screencast_portal; fi
# The KDE portal serves global shortcuts through kglobalaccel; both run
# without a screen of their own.
start kglobalaccel env QT_QPA_PLATFORM=offscreen XDG_CURRENT_DESKTOP=KDE kglobalaccel5
wait_for "kglobalaccel" has_name org.kde.kglobalaccel
start xdp-kde env QT_QPA_PLATFORM=offscreen XDG_CURRENT_DESKTOP=KDE \
  /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
wait_for "the KDE portal" has_name org.freedesktop.impl.portal.desktop.kde
if [ "$SCREENCAST" = on ]; then
  start_portal_frontend
else
  # The front end knows only the KDE backend, and that one without screen
  # casts (it cannot cast a wlroots desktop); the machine's own portal
  # files, which list the wlr backend, stay unread.
  mkdir -p "$XDG_RUNTIME_DIR/portals"
  sed -E 's/org\.freedesktop\.impl\.portal\.(ScreenCast|Screenshot|RemoteDesktop);//g' \
    /usr/share/xdg-desktop-portal/portals/kde.portal >"$XDG_RUNTIME_DIR/portals/kde.portal"
  start_portal_frontend XDG_DESKTOP_PORTAL_DIR="$XDG_RUNTIME_DIR/portals"
  export STEREOVANE_SCREENCAST_ON="$HERE/screencast-on.sh"
fi
echo "wayland session: desktop up in $(( $(ms) - t0 )) ms"

# The desktop has no GPU (sway renders with pixman), so the command's Qt
# draws into shared-memory buffers, as on any headless compositor: an unknown
# client-buffer integration keeps Qt from loading the machine's EGL stack at
# all. A Mesa that Qt loads is unloaded again at exit, and what it leaves
# behind can then be named by no suppression; without it, every leak
# LeakSanitizer reports is one of the program's own.
QT_QPA_PLATFORM=wayland QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=shm-only timeout --kill-after=5 "${STEREOVANE_WAYLAND_TIMEOUT:-300}" "$@"
