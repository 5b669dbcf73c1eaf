#!/usr/bin/env bash
# The desktop of session.sh, inside its private session bus; runs "$@" in
# it. Every process started here is ended by its PID, in reverse order.
set -uo pipefail
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman
export SWAYSOCK="$XDG_RUNTIME_DIR/sway-ipc.sock"
PIDS=()
cleanup() {
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
ms() { date +%s%3N; }
# wait_for LABEL COMMAND...: polls every 10 ms for at most 10 s.
wait_for() {
  local label=$1; shift
  local t0; t0=$(ms)
  until "$@" >/dev/null 2>&1; do
    if (( $(ms) - t0 > 10000 )); then echo "wayland session: no $label after 10 s"; exit 1; fi
    sleep 0.01
  done
}
has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" | grep -q 'boolean true'
}
start() {  # start LOG COMMAND...
  local log=$1; shift
  "$@" >"$LOGS/$log.log" 2>&1 &
  PIDS+=($!)
}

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
start xdpw "$XDPW" -l "${STEREOVANE_XDPW_LOG:-WARN}" -c "$HERE/xdpw.conf"
wait_for "the wlr portal" has_name org.freedesktop.impl.portal.desktop.wlr
# The KDE portal serves global shortcuts through kglobalaccel; both run
# without a screen of their own.
start kglobalaccel env QT_QPA_PLATFORM=offscreen XDG_CURRENT_DESKTOP=KDE kglobalaccel5
wait_for "kglobalaccel" has_name org.kde.kglobalaccel
start xdp-kde env QT_QPA_PLATFORM=offscreen XDG_CURRENT_DESKTOP=KDE \
  /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
wait_for "the KDE portal" has_name org.freedesktop.impl.portal.desktop.kde
start xdg-desktop-portal env XDG_CURRENT_DESKTOP=sway:KDE /usr/libexec/xdg-desktop-portal
wait_for "the desktop portal" has_name org.freedesktop.portal.Desktop
echo "wayland session: desktop up in $(( $(ms) - t0 )) ms"

# The desktop has no GPU (sway renders with pixman), so the command's Qt
# draws into shared-memory buffers, as on any headless compositor: an unknown
# client-buffer integration keeps Qt from loading the machine's EGL stack at
# all. A Mesa that Qt loads is unloaded again at exit, and what it leaves
# behind can then be named by no suppression; without it, every leak
# LeakSanitizer reports is one of the program's own.
QT_QPA_PLATFORM=wayland QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=shm-only timeout --kill-after=5 "${STEREOVANE_WAYLAND_TIMEOUT:-300}" "$@"
