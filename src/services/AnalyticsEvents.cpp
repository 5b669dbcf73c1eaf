#include "services/AnalyticsEvents.h"

#include "platform/Platform.h"

AnalyticsEvents& analyticsEvents() { return *platform::use<AnalyticsEvents>(); }
