#pragma once

#include <functional>
#include <optional>
#include <string>

#include "analytics/script/APMPFunctionValue.h"

// The script function "getValue"(key, default): the host's text for the key,
// or the default as it is when the host has none.
class APMPKeyValueStoreGetValue final : public APMPFunctionValue {
public:
    using Block = std::function<std::optional<std::string>(const std::string& key)>;
    explicit APMPKeyValueStoreGetValue(Block block);
    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;

private:
    Block _getValueBlock;
};
