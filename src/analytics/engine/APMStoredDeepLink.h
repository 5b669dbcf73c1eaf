#pragma once

#include <cstdint>
#include <string>

class APMConfigStore;

// The deep link kept in the app's preferences until the engine can report
// its campaign, and the hour rounding of the campaign report.

// Stores the link text with the current time (seconds since 1970).
void APMStoreDeepLink(APMConfigStore& defaults, const std::string& url);
// Removes the link and its time.
void APMRemoveStoredDeepLink(APMConfigStore& defaults);
// NO when no time is stored; else whether the link is older or newer than
// the interval (seconds) by more than the interval.
bool APMIsStoredDeepLinkExpired(const APMConfigStore& defaults, double interval);
// Removes the link from the app's shared preferences once it has outlived
// the remote attribution cache setting; YES when it did.
bool APMRemoveExpiredStoredDeepLink();
// The start of the hour before the one the time falls in, in milliseconds
// (the quotient by the hour truncated toward zero).
std::int64_t APMPreviousHourStartMillis(std::int64_t milliseconds);
