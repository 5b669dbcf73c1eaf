#pragma once

#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "runtime/Value.h"

// Consent settings as the defaults suite stores them (a dictionary of plain
// values) and back. Texts keep their text; other values that make a typed
// value keep it, the rest are left out.
rt::Value::Dictionary APMDictionaryFromConsentSettings(const APMConsentSettings& settings);
APMConsentSettings APMConsentSettingsFromDictionary(const rt::Value::Dictionary& dictionary);
