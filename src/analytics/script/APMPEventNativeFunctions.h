#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "analytics/script/APMPMapValue.h"

class APMPEventContext;

// The event object handed to every callback of one run: a map value whose
// methods read and edit the context's output event (getEventName,
// getParamValue, getParams, getTimestamp, setEventName, setParamValue). Any
// other method name is answered as by any map.
class APMPEventNativeFunctions final : public APMPMapValue {
public:
    // Evaluated arguments, calling scope, the run's context, out-error.
    using NativeFunction = APMPValueRef (*)(const APMPValueList& arguments, APMPScope& scope,
                                            APMPEventContext& context, APMPErrorSlot& error);

    explicit APMPEventNativeFunctions(std::shared_ptr<APMPEventContext> eventContext);

    APMPValueRef applyWithName(const std::u16string& name, APMPValueSpan arguments, APMPScope& scope,
                               APMPErrorSlot& error) override;

private:
    static const std::unordered_map<std::u16string, NativeFunction>& handlers();

    std::shared_ptr<APMPEventContext> _eventContext;
};
