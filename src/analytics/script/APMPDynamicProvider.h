#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "analytics/script/APMPRuntimeValue.h"

// The table of module creators by module name behind "require".
class APMPDynamicProvider {
public:
    // Makes a module object, or answers null when it cannot.
    using Creator = std::function<APMPValueRef()>;

    // Replaces an earlier creator of the same name.
    void setModuleCreator(Creator creator, const std::u16string& name);
    // No creator: the undefined value. A creator answering null: error 15 and
    // null.
    APMPValueRef moduleForName(const std::u16string& name, APMPErrorSlot& error) const;

private:
    std::unordered_map<std::u16string, Creator> _creators;
};
