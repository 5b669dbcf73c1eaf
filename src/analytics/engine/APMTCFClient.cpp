/*
 * Turns the TCF values into a comma-joined text that stands for them, a five-character summary and
 * consent settings. setConsentFromTCFData drives the rest: it rereads the values and compares
 * their text with the one stored in the client's own preferences suite. Only on a difference does
 * it log the summary event, store the new values and text, and then, if shouldApplyTCFData holds,
 * set ad storage, personalization and user-data consent, so unchanged values set no consent on
 * that call.
 */
#include "analytics/engine/APMTCFClient.h"

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/engine/APMAnalyticsFrontEnd.h"
#include "analytics/engine/APMConsentSettingsUtil.h"

namespace {

// The alphabet of the five-character summary, one character per 6 bits.
constexpr char kSummaryAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
constexpr std::int64_t kSummaryAlphabetSize = 64;
constexpr char kSummaryFormatVersion = '1';
// 4096, the largest count the two summary characters can hold at 6 bits each.
constexpr std::int64_t kMaxCmpID = kSummaryAlphabetSize * kSummaryAlphabetSize;  // two characters
// The flag weights add up to at most 15, so the flag sum always indexes inside the alphabet.
constexpr int kFlagAdvertiserConsentMode = 8;
constexpr int kFlagTCFDataEnabled = 4;
constexpr int kFlagGdprApplies = 2;
constexpr int kFlagDMARegion = 1;

std::string flag(bool value) { return value ? "1" : "0"; }

APMValue statusValue(bool granted) { return *APMValue::initWithString(rt::Value(APMTCFClient::consentStatusFromEnabled(granted))); }

}  // namespace

APMTCFClient::APMTCFClient() : userDefaults_(std::make_shared<APMUserDefaults>(kSuiteName)) {}

void APMTCFClient::readTCFData() { tcfData_.readFromUserDefaults(); }

bool APMTCFClient::shouldApplyTCFData() const {
    // All four must hold: TCF use not turned off, advertiser consent mode and GDPR marked yes, and
    // our vendor bit set in the vendor string.
    return tcfData_.isTCFDataEnabled() && APMTCFData::numberIsYes(tcfData_.isAdvertiserConsentModeEnabled()) &&
           tcfData_.hasRureriInVendorConsents() && APMTCFData::numberIsYes(tcfData_.gdprApplies());
}

void APMTCFClient::setConsentFromTCFData() {
    readTCFData();
    // Returning here, before the event and the consent step, keeps a call with unchanged values
    // from logging or setting anything.
    if (persistedValuesEqualCurrentData()) return;
    logTCFChangedEvent();
    // Stored before the consent step so the change is recorded even when the data does not apply.
    storeCurrentData();
    if (!shouldApplyTCFData()) return;
    const APMConsentSettings consent = {
        {kAPMConsentTypeAdStorage, statusValue(tcfData_.isAdStoragePurposeGranted())},
        {kAPMConsentTypeAdPersonalization, statusValue(tcfData_.isAdPersonalizationPurposeGranted())},
        {kAPMConsentTypeAdUserData, statusValue(tcfData_.isAdUserDataPurposeGranted())},
    };
    APMAnalyticsFrontEnd::current()->setConsent(consent, kConsentKey);
}

void APMTCFClient::logTCFChangedEvent() const {
    const APMParameters parameters = {{kEventParameter, *APMValue::initWithString(rt::Value(tcfBundleParameterValue()))}};
    APMAnalyticsFrontEnd::current()->logInternalEventWithOrigin(kEventOrigin, kEventName, parameters);
}

void APMTCFClient::storeCurrentData() {
    userDefaults_->setBool(tcfData_.isTCFDataEnabled(), kAPMTCFDataEnabledKey);
    userDefaults_->setObject(tcfData_.isAdvertiserConsentModeEnabled(), kAPMTCFEnableAdvertiserConsentModeKey);
    userDefaults_->setObject(tcfData_.cmpSDKID(), kAPMTCFCmpSdkIDKey);
    auto text = [](const std::optional<std::string>& s) { return s ? std::optional<rt::Value>(*s) : std::nullopt; };
    userDefaults_->setObject(text(tcfData_.vendorConsents()), kAPMTCFVendorConsentsKey);
    userDefaults_->setObject(tcfData_.gdprApplies(), kAPMTCFGdprAppliesKey);
    userDefaults_->setObject(tcfData_.policyVersion(), kAPMTCFPolicyVersionKey);
    userDefaults_->setObject(text(tcfData_.purposeConsents()), kAPMTCFPurposeConsentsKey);
    userDefaults_->setObject(rt::Value(stringRepresentationFromTCFData()), kStringRepresentationKey);
}

std::string APMTCFClient::stringRepresentationFromTCFData() const {
    const auto& data = tcfData_;
    std::string text = "isTCFDataEnabled=" + flag(data.isTCFDataEnabled());
    // Absent values add nothing, so all-absent data with TCF use on yields exactly
    // kUnsetStringRepresentation.
    if (data.isAdvertiserConsentModeEnabled()) {
        text += ",isAdvertiserConsentModeEnabled=" + flag(APMTCFData::numberIsYes(data.isAdvertiserConsentModeEnabled()));
    }
    if (data.cmpSDKID()) text += ",cmpSDKID=" + std::to_string(APMTCFData::numberIntValue(data.cmpSDKID()));
    // Only our vendor bit goes into the text, not the vendor string, so changes for other vendors
    // do not count as a change.
    if (data.vendorConsents()) text += ",hasRureriInVendorConsents=" + flag(data.hasRureriInVendorConsents());
    if (data.gdprApplies()) text += ",gdprApplies=" + flag(APMTCFData::numberIsYes(data.gdprApplies()));
    if (data.policyVersion()) {
        text += ",policyVersion=" + std::to_string(APMTCFData::numberIntValue(data.policyVersion()));
    }
    if (data.purposeConsents()) text += ",purposeConsents=" + *data.purposeConsents();
    return text;
}

std::string APMTCFClient::consentStatusFromEnabled(bool enabled) {
    return enabled ? kAPMConsentStatusGranted : kAPMConsentStatusDenied;
}

bool APMTCFClient::persistedValuesEqualCurrentData() const {
    const auto stored = userDefaults_->stringForKey(kStringRepresentationKey);
    const auto current = stringRepresentationFromTCFData();
    // With nothing stored yet, all-absent values with TCF use on count as unchanged, so a first
    // run without a consent platform logs nothing.
    if (!stored) return current == kUnsetStringRepresentation;
    return *stored == current;
}

std::string APMTCFClient::tcfBundleParameterValue() const {
    const auto& data = tcfData_;
    std::string value(1, kSummaryFormatVersion);

    const auto cmp = APMTCFData::numberIntValue(data.cmpSDKID());
    // E.g. ID 300 gives indices 300>>6 = 4 and 300&63 = 44; negative IDs and IDs of 4096 or more
    // become "00", as does an absent ID, which reads as 0.
    if (cmp >= 0 && cmp < kMaxCmpID) {
        value += kSummaryAlphabet[(cmp >> 6) & 63];
        value += kSummaryAlphabet[cmp & 63];
    } else {
        value += "00";
    }

    const auto policy = APMTCFData::numberIntValue(data.policyVersion());
    value += policy >= 0 && policy < kSummaryAlphabetSize ? kSummaryAlphabet[policy] : '0';

    int flags = 0;
    if (APMTCFData::numberIsYes(data.isAdvertiserConsentModeEnabled())) flags += kFlagAdvertiserConsentMode;
    if (data.isTCFDataEnabled()) flags += kFlagTCFDataEnabled;
    if (APMTCFData::numberIsYes(data.gdprApplies())) flags += kFlagGdprApplies;
    if (isDMARegion_) flags += kFlagDMARegion;
    value += kSummaryAlphabet[flags];
    return value;
}

// Clears the client's own suite, so the next comparison finds no stored text and falls back to the
// unset text.
void APMTCFClient::clearPersistedValues() { userDefaults_->clearAllData(); }
