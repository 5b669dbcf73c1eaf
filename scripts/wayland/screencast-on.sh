#!/usr/bin/env bash
# screencast-on.sh: inside a desktop that inner.sh started without a
# screen-cast portal (STEREOVANE_WAYLAND_SCREENCAST=off), brings the portal
# back as installing the desktop's portal package and logging in again
# would: the wlr backend starts, then the portal's front end starts anew,
# since it picks its backends only when it starts. Returns once the portal
# answers; exits 1 when a step does not come within 10 s.
set -uo pipefail
source "$HERE/desktop.sh"
start_screencast_portal
stop_portal_frontend
start_portal_frontend
echo "wayland session: the screen-cast portal is back"
