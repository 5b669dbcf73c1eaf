/*
 * Keeps module creators by name and runs the matching one on every lookup, so each lookup makes a
 * new module. A registered but empty creator counts as none.
 */
#include "analytics/script/APMPDynamicProvider.h"

#include "analytics/script/APMPUndefinedValue.h"

void APMPDynamicProvider::setModuleCreator(Creator creator, const std::u16string& name) {
    _creators[name] = std::move(creator);
}

APMPValueRef APMPDynamicProvider::moduleForName(const std::u16string& name, APMPErrorSlot& error) const {
    auto it = _creators.find(name);
    if (it == _creators.end() || !it->second) return APMPUndefined();
    APMPValueRef module = it->second();
    if (!module) APMPSetError(error, kAPMPErrorModuleCreationFailed);
    return module;
}
