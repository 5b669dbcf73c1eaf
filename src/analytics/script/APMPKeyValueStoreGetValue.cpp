/*
 * Implements getValue(key, default). Both arguments are evaluated, the key is converted to text
 * and passed to the host block as UTF-8, and a found answer comes back as a script string
 * converted from UTF-8.
 */
#include "analytics/script/APMPKeyValueStoreGetValue.h"

#include "analytics/script/APMPEvaluator.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"
#include "analytics/script/APMPUndefinedValue.h"

APMPKeyValueStoreGetValue::APMPKeyValueStoreGetValue(Block block)
    : APMPFunctionValue(u"getValue"), _getValueBlock(std::move(block)) {}

APMPValueRef APMPKeyValueStoreGetValue::invokeWithArguments(APMPValueSpan arguments, APMPScope& scope,
                                                           APMPErrorSlot& error) {
    if (!APMPCheckArgumentCount(arguments.size(), 2, error)) return APMPUndefined();
    APMPValueList values;
    if (!APMPEvaluateStatements(arguments, scope, error, values)) return APMPUndefined();
    const std::u16string key = values[0]->stringValueOrError(error);
    if (error) return APMPUndefined();
    std::optional<std::string> found;
    // With no block set, nothing is found, so the already evaluated default is returned unchanged.
    if (_getValueBlock) found = _getValueBlock(APMPUTF8FromUTF16(key));
    if (found) return APMPString(APMPUTF16FromUTF8(*found));
    return values[1];
}
