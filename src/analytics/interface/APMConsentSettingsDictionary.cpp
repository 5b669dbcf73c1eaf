/*
 * Converts consent settings to plain dictionaries for the defaults suite and back; each entry
 * keeps its consent-type key.
 */
#include "analytics/interface/APMConsentSettingsDictionary.h"

rt::Value::Dictionary APMDictionaryFromConsentSettings(const APMConsentSettings& settings) {
    rt::Value::Dictionary dictionary;
    for (const auto& [type, value] : settings) dictionary.emplace(type, value.value());
    return dictionary;
}

APMConsentSettings APMConsentSettingsFromDictionary(const rt::Value::Dictionary& dictionary) {
    APMConsentSettings settings;
    for (const auto& [type, object] : dictionary) {
        // Texts are tested first and always become String values. Other objects are kept only when
        // valueFromObject makes a typed value of them.
        if (object.asString()) {
            settings.emplace(type, APMValue(APMValueType::String, object));
        } else if (auto value = APMValue::valueFromObject(object)) {
            settings.emplace(type, *value);
        }
    }
    return settings;
}
