#pragma once

#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPKeyValueStoreGetValue.h"

// A module object whose "getValue" reads a host key-value store.
class APMPKeyValueStore final : public APMPFunctionValue {
public:
    APMPKeyValueStore(std::u16string functionName, APMPKeyValueStoreGetValue::Block getValueBlock);
};
