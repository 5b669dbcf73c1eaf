#pragma once

// Every header of the Wayland backends starts here. Backends are picked by the
// program's world (src/app) and by tests; the layers reach a platform
// service through its interface (platform/<Service>.h) only, and link no
// backend target. A target that links one (platform_wayland) is compiled with
// STEREOVANE_PLATFORM_WAYLAND_BACKENDS; any other that includes a Wayland
// backend's header stops here.
#ifndef STEREOVANE_PLATFORM_WAYLAND_BACKENDS
#error "A Wayland platform backend is included by a target that links none: only src/app and the tests pick backends (link platform_wayland)"
#endif
