#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "analytics/script/APMPDynamicProvider.h"
#include "analytics/script/APMPFunctionValue.h"

// The script function "require": answers the module registered under a name,
// made once per runtime and cached.
class APMPRequire final : public APMPFunctionValue {
public:
    explicit APMPRequire(std::shared_ptr<APMPDynamicProvider> provider);

    APMPValueRef invokeWithArguments(APMPValueSpan arguments, APMPScope& scope, APMPErrorSlot& error) override;
    void mark(APMPMarkStack& stack) override;

private:
    std::shared_ptr<APMPDynamicProvider> _provider;
    std::unordered_map<std::u16string, APMPValueRef> _modules;
};
