#pragma once

#include <memory>

#include "analytics/proto/APMPBRuntimeEntity.h"
#include "analytics/script/APMPRuntimeValue.h"

namespace scripttest {

// An empty RuntimeEntity message, and the wire form of a statement tree
// written in the test notation.
std::shared_ptr<NANOMessageBase> newEntity();
std::shared_ptr<NANOMessageBase> entityFrom(const APMPRuntimeValue& value);

}  // namespace scripttest
