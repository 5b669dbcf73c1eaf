/*
 * Reads the TCF values from the shared preferences, and whether their use is on from the app's
 * Info dictionary, and derives the consent purposes from the two bit strings. The Info flag is
 * read once at construction; readFromUserDefaults must be called again to pick up new preference
 * values.
 */
#include "analytics/engine/APMTCFData.h"

#include <cmath>
#include <limits>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/foundation/APMMainBundle.h"
#include "analytics/foundation/APMStringBit.h"

APMTCFData::APMTCFData() : userDefaults_(APMUserDefaults::sharedUserDefaults()) { readTCFDataEnabledStateFromPlist(); }

void APMTCFData::readTCFDataEnabledStateFromPlist() {
    const auto info = APMMainBundle::current().infoDictionary();
    auto found = info.find(kAPMTCFDataEnabledKey);
    // A missing key leaves TCF use on; a present value that reads as neither a bool nor a double
    // turns it off.
    if (found == info.end()) {
        isTCFDataEnabled_ = true;
        return;
    }
    const auto& value = found->second;
    const bool isNumber = value.asBool() || value.asDouble();
    isTCFDataEnabled_ = isNumber && numberIsYes(value);
}

void APMTCFData::readFromUserDefaults() {
    advertiserConsentMode_ = userDefaults_->numberForKey(kAPMTCFEnableAdvertiserConsentModeKey);
    vendorConsents_ = userDefaults_->stringForKey(kAPMTCFVendorConsentsKey);
    cmpSDKID_ = userDefaults_->numberForKey(kAPMTCFCmpSdkIDKey);
    gdprApplies_ = userDefaults_->numberForKey(kAPMTCFGdprAppliesKey);
    policyVersion_ = userDefaults_->numberForKey(kAPMTCFPolicyVersionKey);
    purposeConsents_ = userDefaults_->stringForKey(kAPMTCFPurposeConsentsKey);
}

bool APMTCFData::numberIsYes(const std::optional<rt::Value>& number) {
    if (!number) return false;
    if (auto b = number->asBool()) return *b;
    if (auto d = number->asDouble()) return *d != 0;
    return false;
}

std::int64_t APMTCFData::numberIntValue(const std::optional<rt::Value>& number) {
    if (!number) return 0;
    // Bool is tried before int and double, so a stored true reads as 1.
    if (auto b = number->asBool()) return *b ? 1 : 0;
    if (auto i = number->asInt()) return *i;
    if (auto d = number->asDouble()) {
        // NaN has no integer value, so it reads as 0.
        if (std::isnan(*d)) return 0;
        // Saturate rather than overflow the conversion.
        if (*d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (*d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        // Truncates toward zero: 3.9 gives 3, and -2.5 gives -2.
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

bool APMTCFData::isPurposeEnabled(std::int64_t index) const {
    // An absent purpose string denies every purpose, since presence is checked before any bit.
    return purposeConsents_ && isBitEnabledAtIndex(*purposeConsents_, index);
}

bool APMTCFData::hasRureriInVendorConsents() const {
    return vendorConsents_ && isBitEnabledAtIndex(*vendorConsents_, kRureriVendorIndex);
}

bool APMTCFData::isAdStoragePurposeGranted() const { return isPurposeEnabled(kAdStoragePurposeIndex); }

bool APMTCFData::isAdPersonalizationPurposeGranted() const {
    return isPurposeEnabled(kPersonalizationPurposeIndices[0]) && isPurposeEnabled(kPersonalizationPurposeIndices[1]);
}

bool APMTCFData::canAccessAdUserDataPurpose() const {
    // An absent policy version fails here instead of reading as 0; e.g. version 3 denies user
    // data, and 4 allows it when both purpose bits are set.
    return policyVersion_ && numberIntValue(policyVersion_) >= kMinimumAdUserDataPolicyVersion;
}

bool APMTCFData::isAdUserDataPurposeGranted() const {
    return canAccessAdUserDataPurpose() && isPurposeEnabled(kAdStoragePurposeIndex) &&
           isPurposeEnabled(kAdUserDataPurposeIndex);
}
