#include "services/AnalyticsEvents.h"

#include "services/ServiceLayer.h"

AnalyticsEvents& analyticsEvents() { return *ServiceLayer::analytics(); }
