#pragma once

// The host's time zone. The C library keeps it in process-wide state that
// every re-read (tzset, and ICU's host-zone detection, which calls it) frees
// and allocates again, and that localtime_r reads; its own guard is a lock no
// race detector can see. These functions are the program's only way to that
// state, and they take a lock of their own, so two threads never re-read the
// zone at once and the ThreadSanitizer build sees the order.
//
// The zone is read afresh at every call: the user may change it while the
// program runs.
#include <unicode/timezone.h>

#include <ctime>
#include <memory>

namespace rt {

// The broken-down local time of a moment (tm_gmtoff holds the zone's offset
// from UTC then, in seconds).
std::tm localTime(std::time_t seconds);

// The host's zone as ICU sees it, for ICU's own date formats. ICU's default
// zone, which a calendar or formatter made without a zone starts with, is
// detected on its first use by the same re-read; it is made here first, so
// formatters made after this call touch no zone state of the C library.
std::unique_ptr<icu::TimeZone> hostTimeZone();

}  // namespace rt
