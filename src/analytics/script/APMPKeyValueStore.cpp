/*
 * Builds the key-value module object and stores its getValue function, which takes over the host
 * block.
 */
#include "analytics/script/APMPKeyValueStore.h"


APMPKeyValueStore::APMPKeyValueStore(std::u16string functionName, APMPKeyValueStoreGetValue::Block getValueBlock)
    : APMPFunctionValue(std::move(functionName)) {
    setValue(makeRef<APMPKeyValueStoreGetValue>(std::move(getValueBlock)), u"getValue");
}
