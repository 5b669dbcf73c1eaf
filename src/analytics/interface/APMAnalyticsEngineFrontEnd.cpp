/*
 * Adapts the engine's front-end calls to APMAnalytics class operations and converts types on the
 * way. Typed parameters become plain dictionaries. Stored consent dictionaries become consent
 * settings. A stored deferred-collection value becomes an integer. A missing app instance ID after
 * reset becomes empty text. The file holds no state of its own, and every call goes to
 * APMAnalytics or to its shared instance.
 */
#include "analytics/interface/APMAnalyticsEngineFrontEnd.h"

#include "analytics/interface/APMAnalytics.h"
#include "analytics/interface/APMConsentSettingsDictionary.h"

namespace {

// A stored dictionary of consent settings as the engine takes them; empty
// when nothing (or something else) is stored.
APMConsentSettings consentSettingsOf(const std::optional<rt::Value>& stored) {
    // asDictionary gives null for a stored value of another kind, so the check covers both a
    // missing key and a stored text or number.
    const auto* dictionary = stored ? stored->asDictionary() : nullptr;
    return dictionary ? APMConsentSettingsFromDictionary(*dictionary) : APMConsentSettings{};
}

}  // namespace

namespace {

// Unwraps each typed APMValue into its plain value under the same name; empty parameters give an
// empty dictionary.
rt::Value::Dictionary dictionaryOf(const APMParameters& parameters) {
    rt::Value::Dictionary dictionary;
    for (const auto& [parameter, value] : parameters) dictionary.emplace(parameter, value.value());
    return dictionary;
}

}  // namespace

// No time is passed here, so the timestamp is left to APMAnalytics; the overload below keeps the
// engine's own time.
void APMAnalyticsEngineFrontEnd::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                                            const APMParameters& parameters) {
    APMAnalytics::logInternalEventWithOrigin(origin, name, dictionaryOf(parameters));
}

void APMAnalyticsEngineFrontEnd::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                                            double timestamp, const APMParameters& parameters) {
    APMAnalytics::logInternalEventWithOrigin(origin, name, timestamp, dictionaryOf(parameters));
}

void APMAnalyticsEngineFrontEnd::setInternalUserProperty(const std::optional<rt::Value>& value,
                                                         const std::string& name, const std::string& origin) {
    // setInternalUserProperty is an instance operation, so it goes through the shared instance for
    // the current runtime.
    APMAnalytics::sharedInstance()->setInternalUserProperty(value, name, origin);
}

void APMAnalyticsEngineFrontEnd::notifyEventListeners(const APMEvent& event) {
    APMAnalytics::notifyEventListeners(event);
}

// The source text is passed on as the key argument of APMAnalytics::setConsent.
void APMAnalyticsEngineFrontEnd::setConsent(const APMConsentSettings& consent, const std::string& source) {
    APMAnalytics::setConsent(consent, source);
}

void APMAnalyticsEngineFrontEnd::clearConsent() { APMAnalytics::clearConsent(); }

void APMAnalyticsEngineFrontEnd::persistConsentSettings(const APMConsentSettings& settings, std::int64_t source) {
    APMAnalytics::persistConsentSettings(settings, source);
}

// Empty settings come back when nothing is stored under the 3P key; the same holds for the two
// readers below.
APMConsentSettings APMAnalyticsEngineFrontEnd::consentSettings3P() {
    return consentSettingsOf(APMAnalytics::consentSettings3P());
}

APMConsentSettings APMAnalyticsEngineFrontEnd::consentSettings1PStart() {
    return consentSettingsOf(APMAnalytics::consentSettings1PStart());
}

APMConsentSettings APMAnalyticsEngineFrontEnd::consentSettingsTCF() {
    return consentSettingsOf(APMAnalytics::consentSettingsTCF());
}

void APMAnalyticsEngineFrontEnd::removeStartUpConsentSettings() { APMAnalytics::removeStartUpConsentSettings(); }

void APMAnalyticsEngineFrontEnd::removeDeferredResetOnDeniedConsent() {
    APMAnalytics::removeDeferredResetOnDeniedConsent();
}

double APMAnalyticsEngineFrontEnd::loadTimestamp() { return APMAnalytics::loadTimestamp(); }

// Maps the stored value to an integer. For example, stored true gives 1, false gives 0, stored 7
// gives 7, and a stored text gives nothing. The bool test comes before the integer test.
std::optional<std::int64_t> APMAnalyticsEngineFrontEnd::deferredAnalyticsCollection() {
    auto stored = APMAnalytics::deferredAnalyticsCollection();
    if (!stored) return std::nullopt;
    if (auto flag = stored->asBool()) return *flag ? 1 : 0;
    if (auto number = stored->asInt()) return *number;
    return std::nullopt;
}

void APMAnalyticsEngineFrontEnd::setDeferredAnalyticsCollection(std::optional<std::int64_t> value) {
    // A present value is stored as a long long number; an absent one is passed on as nothing.
    APMAnalytics::setDeferredAnalyticsCollection(value ? std::optional<rt::Value>(static_cast<long long>(*value))
                                                       : std::nullopt);
}

bool APMAnalyticsEngineFrontEnd::needFirstOpenAfterReset() { return APMAnalytics::needFirstOpenAfterReset(); }

void APMAnalyticsEngineFrontEnd::removeNeedFirstOpenAfterReset() { APMAnalytics::removeNeedFirstOpenAfterReset(); }

std::int64_t APMAnalyticsEngineFrontEnd::resetRetryCount() { return APMAnalytics::resetRetryCount(); }

void APMAnalyticsEngineFrontEnd::setResetRetryCount(std::int64_t count) { APMAnalytics::setResetRetryCount(count); }

// A missing ID becomes empty text, so the engine cannot tell a missing ID from a stored empty one.
std::string APMAnalyticsEngineFrontEnd::appInstanceIDAfterReset() {
    return APMAnalytics::appInstanceIDAfterReset().value_or("");
}

void APMAnalyticsEngineFrontEnd::setAppInstanceIDAfterReset(std::optional<std::string> appInstanceID) {
    APMAnalytics::setAppInstanceIDAfterReset(appInstanceID);
}

// The block joins the operation queue like any public call, behind work already queued there.
void APMAnalyticsEngineFrontEnd::queueOperationWithBlock(std::function<void()> block) {
    APMAnalytics::queueOperationWithBlock(std::move(block));
}
