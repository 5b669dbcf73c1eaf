#include "analytics/engine/APMMeasurementBundler.h"

#include "analytics/engine/APMMeasurement.h"

// Nothing is bundled yet.
bool APMMeasurementBundler::bundleRawEvents() { return false; }
