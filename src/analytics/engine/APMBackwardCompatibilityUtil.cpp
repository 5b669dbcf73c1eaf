/*
 * Stub: nothing is ever switched off and the flag is ignored.
 */
#include "analytics/engine/APMBackwardCompatibilityUtil.h"

bool APMBackwardCompatibilityUtil::disableZODOdevozarara() { return false; }

void APMBackwardCompatibilityUtil::setIsEnabled(bool) {}
