# Helpers of the test desktop, sourced by inner.sh and by the scripts that
# change the desktop while its command runs (screencast-on.sh). Each process
# started here is listed in $XDG_RUNTIME_DIR/desktop.pids ("NAME PID" a
# line), which inner.sh ends in reverse order when the desktop ends.
PIDFILE="$XDG_RUNTIME_DIR/desktop.pids"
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
lost_name() { ! has_name "$1"; }
start() {  # start NAME COMMAND...: its output goes to $LOGS/NAME.log
  local name=$1; shift
  "$@" >>"$LOGS/$name.log" 2>&1 &
  echo "$name $!" >>"$PIDFILE"
}
# The screen casts: the wlr backend of the portal (the rebuild of
# wayland-setup.sh).
start_screencast_portal() {
  start xdpw "$XDPW" -l "${STEREOVANE_XDPW_LOG:-WARN}" -c "$HERE/xdpw.conf"
  wait_for "the wlr portal" has_name org.freedesktop.impl.portal.desktop.wlr
}
# The portal's front end, with the variables given (NAME=VALUE...). It
# picks the backends of its interfaces when it starts.
start_portal_frontend() {
  start xdg-desktop-portal env XDG_CURRENT_DESKTOP=sway:KDE "$@" /usr/libexec/xdg-desktop-portal
  wait_for "the desktop portal" has_name org.freedesktop.portal.Desktop
}
# stop_portal_frontend: ends the front end and waits until its name is free.
stop_portal_frontend() {
  local pid
  pid=$(awk '$1 == "xdg-desktop-portal" { p = $2 } END { print p }' "$PIDFILE")
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi
  wait_for "the desktop portal's end" lost_name org.freedesktop.portal.Desktop
}
