/*
 * Runs on-device conversion measurement on the controller's worker queue. setUserDataOnWorkerQueue
 * takes the first user data key that passes its gate and yields a client from the platform
 * library, counts the start and calls retrievePSMResponse. retrievePSMResponse extends the
 * client's URL with the attempt counter, the first-open minute and an optional debug key, then
 * sends it through the controller's network client or marks it postponed. PSMCompletion counts the
 * attempt and either schedules a retry with a doubling delay or stores a found value and writes a
 * realtime match event. The state shared across calls lives on APMMeasurement: the client, the
 * start and retry counts, the in-progress, postponed and pending flags and the retry alarm.
 * Attempt counters and the match are kept as user properties, and the match expires after
 * kValueLifetime.
 */
#include "analytics/engine/APMMeasurementPrivateSetMembership.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "analytics/configuration/APMPersistedConfig.h"
#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/engine/APMEventParameters.h"
#include "analytics/engine/APMIdentity.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMMeasurementUpload.h"
#include "analytics/foundation/APMAlarm.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMProcessInfo.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/foundation/APMScheduler.h"
#include "analytics/storage/APMDatabase.h"
#include "analytics/storage/APMUserAttribute.h"
#include "platform/OnDeviceConversion.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"

namespace {

using platform::ConversionInput;

// Written as the only parameter of the match event in handlePSMValueOnWorkerQueue, with
// kMatchSource as its value.
constexpr const char* kMatchSourceParameter = "_fxs";
constexpr const char* kMatchSource = "psm";
// Query parameter for the client's debug key; it is appended only when all three conditions in
// retrievePSMResponse hold.
constexpr const char* kDebugKeyParameter = "debug_psm_key";
// Turns the remote config's sign-in window from days into seconds; for example, 2 days give
// 172800.
constexpr double kSecondsPerDay = 86400;
// Used to round the first-open time to whole minutes for the query.
constexpr double kSecondsPerMinute = 60;

// The attempt counter and request key of each input type of the client.
struct Counter {
    // Compared with the client's inputType() by counterFor.
    std::int64_t inputType;
    // User property that counts finished queries for this input type. It is incremented on every
    // completion and removed when a match expires.
    const char* property;
    // Query-string key under which that count is sent. Two input types share a key but keep
    // separate stored counters.
    const char* requestKey;
};
// Input types 2 and 4 both report under psm_phone_count and type 3 under psm_count, each with its
// own stored counter.
constexpr std::array<Counter, 3> kCounters{{
    {2, "_psmcountph", "psm_phone_count"},
    {3, "_psmcounth", "psm_count"},
    {4, "_psmcounthph", "psm_phone_count"},
}};
// Fallback for every input type not listed above, including 0.
constexpr Counter kDefaultCounter{0, "_psmcount", "psm_count"};

// A linear search over the three entries. An unmatched type gets the default rather than failing,
// so every client has a counter.
Counter counterFor(std::int64_t inputType) {
    for (const auto& counter : kCounters)
        if (counter.inputType == inputType) return counter;
    return kDefaultCounter;
}

// The user data keys in the order they are tried, with their inputs.
struct UserDataKey {
    const char* key;
    ConversionInput input;
};
// Order sets precedence. setUserDataOnWorkerQueue stops at the first key that yields a client, so
// a usable email address wins over a phone number, and plain identifiers win over hashed ones.
constexpr std::array<UserDataKey, 4> kUserDataKeys{{
    {"email_address", ConversionInput::emailAddress},
    {"phone_number", ConversionInput::phoneNumber},
    {"hashed_email_address", ConversionInput::hashedEmailAddress},
    {"hashed_phone_number", ConversionInput::hashedPhoneNumber},
}};

// Seconds from the runtime clock, on the same scale as initTimestamp and the lastSetTimestamp
// values compared against it.
double now() { return rt::Runtime::current().clock().now(); }

std::shared_ptr<APMMonitor> monitor() { return APMMeasurement::monitor(); }

// Empty when there is no database, when the property is not stored, or when the read fails. The
// error is read and then dropped, so callers cannot tell these cases apart.
std::optional<APMUserAttribute> storedProperty(APMMeasurement& measurement, const std::string& name) {
    if (!measurement.database()) return std::nullopt;
    APMError error;
    return measurement.database()->userAttributeWithName(name, &error);
}

// Missing or non-numeric values count as 0. A stored double is truncated toward zero, so 2.9 gives
// 2.
std::int64_t storedCount(APMMeasurement& measurement, const std::string& name) {
    auto property = storedProperty(measurement, name);
    if (!property) return 0;
    const APMValue& value = property->value();
    if (value.isInt64()) return value.int64Value();
    if (value.isDouble()) return static_cast<std::int64_t>(value.doubleValue());
    return 0;
}

// Stored with the automatic origin and the current time. It goes through
// setUserAttributeOnWorkerQueue, which writes nothing while analytics is disabled; if the
// attribute cannot be built, nothing is stored.
void setProperty(APMMeasurement& measurement, const std::string& name, const APMValue& value) {
    if (auto attribute = APMUserAttribute::initWithOrigin(kOriginAuto, name, value, now())) {
        measurement.setUserAttributeOnWorkerQueue(*attribute);
    }
}

// Plain identifiers are texts, hashed ones bytes; anything else is taken
// as empty.
bool isEmptyIdentifier(const rt::Value& value, bool hashed) {
    // Hashed input must be bytes and plain input a string. A number passed as an email address
    // therefore counts as empty and is refused.
    if (hashed) {
        const auto* bytes = value.asBytes();
        return !bytes || bytes->empty();
    }
    const auto text = value.asString();
    return !text || text->empty();
}

// A client made with the hash-prefix length when the library takes one; the
// plain e-mail and phone initialisers are the fallback.
std::shared_ptr<platform::OnDeviceConversionClient> makeClient(
    const std::shared_ptr<platform::OnDeviceConversion>& library, APMMeasurement& measurement, ConversionInput input,
    const rt::Value& identifier) {
    // Returns null without a library; the caller then moves on to the next user data key.
    if (!library) return nullptr;
    auto identity = measurement.identity();
    // A missing identity or app ID gives an empty app ID instead of refusing.
    const std::string appID = identity ? identity->appID().value_or("") : "";
    auto config = measurement.remoteConfigOrDefault();
    const bool phone = input == ConversionInput::phoneNumber || input == ConversionInput::hashedPhoneNumber;
    // Phone inputs, plain or hashed, take the phone prefix length from remote config; both email
    // kinds take the email length.
    const std::int32_t prefix = phone ? config->hashPrefixBitLengthPhone() : config->hashPrefixBitLengthEmail();
    // For any input kind, the initialiser that takes a prefix is preferred when the library offers
    // it.
    if (library->hasInitializer(input, true)) return library->makeClient(input, identifier, appID, prefix);
    const bool hashed = input == ConversionInput::hashedEmailAddress || input == ConversionInput::hashedPhoneNumber;
    // Hashed identifiers have no fallback: without the prefix-taking initialiser they get no
    // client.
    if (!hashed && library->hasInitializer(input, false)) {
        return library->makeClient(input, identifier, appID, std::nullopt);
    }
    return nullptr;
}

}  // namespace

// Passes whatever the platform lookup finds, which may be null, to the other constructor.
APMMeasurementPrivateSetMembership::APMMeasurementPrivateSetMembership()
    : APMMeasurementPrivateSetMembership(platform::find<platform::OnDeviceConversion>()) {}

APMMeasurementPrivateSetMembership::APMMeasurementPrivateSetMembership(
    std::shared_ptr<platform::OnDeviceConversion> library)
    : library_(std::move(library)) {}

// Null when the library object is missing or reports that it is not linked. Every gate below
// treats null as refusal.
std::shared_ptr<platform::OnDeviceConversion> APMMeasurementPrivateSetMembership::PSMClientClass() const {
    if (!library_ || !library_->isLinked()) return nullptr;
    return library_;
}

// Only logs; no state changes.
void APMMeasurementPrivateSetMembership::checkPSMDependencyOnWorkerQueue(APMMeasurement& measurement) {
    if (PSMClientClass()) {
        monitor()->logWithLevel(kLevelDebug, 23253,
                                "RureriVuzIvadaziravuOnDeviceConversion dependency is linked. On-device conversion "
                                "measurement is ready to initiate.");
        return;
    }
    // The warning appears only when the default or the _psmcountph counter is stored from earlier
    // completed queries. Without such counters, a missing library stays silent.
    if (storedProperty(measurement, kDefaultCounter.property) || storedProperty(measurement, "_psmcountph")) {
        monitor()->logWithLevel(kLevelWarningHigh, 23254,
                                "RureriVuzIvadaziravuOnDeviceConversion dependency is not currently linked. On-device "
                                "conversion measurement will fail to initiate.");
    }
}

void APMMeasurementPrivateSetMembership::setUserDataOnWorkerQueue(APMMeasurement& measurement,
                                                                  const rt::Value::Dictionary& userData) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("setUserDataOnWorkerQueue");
    // Keys are tried in kUserDataKeys order. The loop ends once the controller holds a client, so
    // each call makes at most one client, and a client already held before the call stops the loop
    // before any key is read.
    for (const auto& [key, input] : kUserDataKeys) {
        if (measurement.privateSetMembershipClient()) break;
        auto found = userData.find(key);
        // A missing key is skipped without a log.
        if (found == userData.end()) continue;
        const rt::Value& value = found->second;
        bool allowed = false;
        switch (input) {
            case ConversionInput::emailAddress:
                allowed = shouldRetrievePSMResponseWithEmailAddress(measurement, value);
                break;
            case ConversionInput::phoneNumber:
                allowed = shouldRetrievePSMResponseWithPhoneNumber(measurement, value);
                break;
            case ConversionInput::hashedEmailAddress:
            case ConversionInput::hashedPhoneNumber:
                allowed = shouldRetrievePSMResponseWithHashedIdentifier(measurement, value);
                break;
        }
        // makeClient can return null, for example for a hashed input when the library lacks the
        // prefix-taking initialiser. The client then stays unset and the next key is tried.
        if (allowed) measurement.setPrivateSetMembershipClient(makeClient(PSMClientClass(), measurement, input, value));
    }
    // No key passed its gate and produced a client, so nothing is counted or sent.
    if (!measurement.privateSetMembershipClient()) return;
    // Each started measurement uses up one of the per-run starts checked in
    // shouldRetrievePSMResponse. The retry count starts fresh for the new client.
    measurement.setPSMStartCount(measurement.PSMStartCount() + 1);
    measurement.setPSMRetryCount(0);
    retrievePSMResponse(measurement);
    monitor()->logWithLevel(kLevelDebug, 23225, "Initiated on-device conversion measurement");
}

bool APMMeasurementPrivateSetMembership::shouldRetrievePSMResponseWithEmailAddress(APMMeasurement& measurement,
                                                                                   const rt::Value& emailAddress) const {
    // Email needs no capability check beyond a linked library, which shouldRetrievePSMResponse
    // tests.
    if (isEmptyIdentifier(emailAddress, false)) {
        monitor()->logWithLevel(kLevelCritical, 23234,
                                "Failed to initiate on-device conversion measurement. Email address was empty.");
        return false;
    }
    return shouldRetrievePSMResponse(measurement);
}

bool APMMeasurementPrivateSetMembership::shouldRetrievePSMResponseWithPhoneNumber(APMMeasurement& measurement,
                                                                                  const rt::Value& phoneNumber) const {
    if (isEmptyIdentifier(phoneNumber, false)) {
        monitor()->logWithLevel(kLevelCritical, 23239,
                                "Failed to initiate on-device conversion measurement. Phone number was empty.");
        return false;
    }
    auto library = PSMClientClass();
    // Phone numbers need the initialiser without a prefix, even though makeClient may later use
    // the prefixed one.
    if (!library || !library->hasInitializer(ConversionInput::phoneNumber, false)) {
        monitor()->logWithLevel(kLevelCritical, 23262,
                                "Failed to initiate on-device conversion measurement. Linked "
                                "RureriVuzIvadaziravuOnDeviceConversion dependency does not support phone numbers.");
        return false;
    }
    return shouldRetrievePSMResponse(measurement);
}

bool APMMeasurementPrivateSetMembership::shouldRetrievePSMResponseWithHashedIdentifier(APMMeasurement& measurement,
                                                                                       const rt::Value& identifier) const {
    if (isEmptyIdentifier(identifier, true)) {
        monitor()->logWithLevel(kLevelCritical, 23264,
                                "Failed to initiate on-device conversion measurement. Hashed identifier was empty.");
        return false;
    }
    auto library = PSMClientClass();
    // A hashed initialiser of either kind is enough to pass here; makeClient then asks for the one
    // that matches the input.
    if (!library || (!library->hasInitializer(ConversionInput::hashedEmailAddress, true) &&
                     !library->hasInitializer(ConversionInput::hashedPhoneNumber, true))) {
        monitor()->logWithLevel(kLevelCritical, 23265,
                                "Failed to initiate on-device conversion measurement. Linked "
                                "RureriVuzIvadaziravuOnDeviceConversion dependency does not support hashed "
                                "identifiers.");
        return false;
    }
    return shouldRetrievePSMResponse(measurement);
}

// The checks run in a fixed order and the first failing one decides, with a single log line:
// library, feature flag, first-open window, request in flight, start limit, stored match, retry
// limit.
bool APMMeasurementPrivateSetMembership::shouldRetrievePSMResponse(APMMeasurement& measurement) const {
    auto log = monitor();
    if (!PSMClientClass()) {
        log->logWithLevel(kLevelCritical, 23233,
                          "Failed to initiate on-device conversion measurement. RureriVuzIvadaziravuOnDeviceConversion "
                          "dependency not linked in.");
        return false;
    }
    auto config = measurement.remoteConfigOrDefault();
    // A disabled feature refuses silently, unlike the other checks.
    if (!config->PSMFeatureEnabled()) return false;
    const std::int64_t firstOpenMillis = measurement.persistedConfig()->firstOpenTimestampMilliseconds();
    // Stored milliseconds become seconds, so 5000 gives 5.0. With nothing stored, the controller's
    // init time is used.
    const double firstOpen =
        firstOpenMillis > 0 ? static_cast<double>(firstOpenMillis) / 1000.0 : measurement.initTimestamp();
    // The gap counts in either direction. With a 2-day window, a gap of 172801 seconds from first
    // open is already refused.
    if (std::fabs(now() - firstOpen) > config->maxSignInDelayInDays() * kSecondsPerDay) {
        log->logWithLevel(kLevelCritical, 23261,
                          "Failed to initiate on-device conversion measurement. Attempted to initiate outside the "
                          "first open window.");
        return false;
    }
    if (measurement.isPSMRequestInProgress()) {
        log->logWithLevel(kLevelCritical, 23235,
                          "Failed to initiate on-device conversion measurement. Request to query data set for "
                          "on-device conversion measurement already in progress.");
        return false;
    }
    // For example, with a limit of 1 the first start raises the count to 1 and every later start
    // is refused until resetPSMCounts zeroes it.
    if (measurement.PSMStartCount() >= config->maxPSMStartCount()) {
        log->logWithLevel(kLevelCritical, 23236, "Failed to initiate on-device conversion measurement. Exceeded limit per app run.");
        return false;
    }
    // A stored match blocks all further queries until maybeDeleteExpiredPSMValueOnWorkerQueue
    // removes it, which keeps a match reported only once.
    if (storedProperty(measurement, kValueProperty)) {
        log->logWithLevel(kLevelCritical, 23237, "Failed to initiate on-device conversion measurement. Found existing match.");
        return false;
    }
    // This runs before setUserDataOnWorkerQueue zeroes the retry count. A client that used up its
    // retries therefore also blocks new user data until resetPSMCounts runs.
    if (measurement.PSMRetryCount() >= config->maxPSMRetryCount()) {
        log->logWithLevel(kLevelCritical, 23238, "Failed to initiate on-device conversion measurement. Exceeded retry limit.");
        return false;
    }
    return true;
}

// Sends for whatever client the controller holds without running the gates above, so alarm retries
// come straight here.
void APMMeasurementPrivateSetMembership::retrievePSMResponse(APMMeasurement& measurement) {
    auto log = monitor();
    auto client = measurement.privateSetMembershipClient();
    if (!client) return;
    // The client builds the base URL from the current retry count.
    auto url = client->PSMRequestURLWithRetryCount(measurement.PSMRetryCount());
    // An unusable URL returns without touching any flag, so the client stays set and nothing is
    // marked in flight.
    if (!url || url->empty()) {
        log->logWithLevel(kLevelCritical, 23227, "URL to query data set for on-device conversion measurement is invalid");
        return;
    }
    // A controller made without a network client asks nothing.
    const auto& network = measurement.network();
    if (!network) return;
    const Counter counter = counterFor(client->inputType());
    *url += "&" + std::string(counter.requestKey) + "=" + std::to_string(storedCount(measurement, counter.property));
    const std::int64_t firstOpenSeconds = measurement.persistedConfig()->firstOpenTimestampMilliseconds() / 1000;
    // Sent only when a first-open time is stored; 0 means there is none.
    if (firstOpenSeconds > 0) {
        // The next whole minute after the first open.
        const double minute =
            std::floor(static_cast<double>(firstOpenSeconds) / kSecondsPerMinute) * kSecondsPerMinute + kSecondsPerMinute;
        // For example, 125 seconds gives floor(125/60)·60 + 60 = 180, and an exact 120 also moves
        // on to 180. %0.f prints the value with no decimals.
        char text[64];
        std::snprintf(text, sizeof text, "&timestamp_first_open=%0.f", minute);
        *url += text;
    }
    const bool logging = log->isDebugModeEnabled() || log->isVerboseLoggingEnabled();
    // The debug key is added only outside App Store installs, with debug or verbose logging on,
    // and when the process was launched with kDebugArgument. A client without a key adds nothing.
    if (!APMIdentity::isFromAppStore() && logging && APMProcessInfo::current().hasArgument(kDebugArgument)) {
        if (auto key = client->debugKey()) *url += "&" + std::string(kDebugKeyParameter) + "=" + *key;
    }

    // Only the postponed flag records that a query is owed; nothing is sent and the in-progress
    // flag is left as it was.
    if (!measurement.isNetworkReadyForRequest()) {
        log->logWithLevel(kLevelDebug, 23232,
                          "Network operation is pending. Request to query data set for on-device conversion "
                          "measurement postponed.");
        measurement.setIsPSMRequestPostponed(true);
        return;
    }
    // A pending retry timer is cancelled so it cannot fire a second query while this one runs.
    if (auto& alarm = measurement.PSMRetryAlarm(); alarm && alarm->hasActiveTimer()) alarm->cancel();
    // These flags are set before sending, so shouldRetrievePSMResponse refuses new starts and
    // other network work waits until PSMCompletion clears them.
    measurement.setIsPSMRequestInProgress(true);
    measurement.setIsPSMRequestPostponed(false);
    measurement.setIsNetworkRequestPending(true);
    network->setTimeoutInterval(measurement.remoteConfigOrDefault()->networkTimeout());
    // The callback holds the controller weakly, so an answer arriving after the controller is gone
    // is dropped. It keeps the sending client, so the completion counts and parses with that
    // client even if the controller's client has changed.
    std::weak_ptr<APMMeasurement> weakMeasurement = measurement.weak_from_this();
    const std::string session = network->getURL(
        *url, {}, measurement.scheduler()->sharedWorkerQueue(), false,
        [weakMeasurement, client](const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                  const std::vector<std::uint8_t>& body, const std::optional<APMError>& error) {
            if (auto self = weakMeasurement.lock()) PSMCompletion(*self, client, response, body, error);
        });
    if (session.empty()) {
        // Nothing is in flight: without this, uploads, fetches and further
        // queries would wait for an answer that never comes. The client
        // stays, so new user data can start the query again.
        log->logWithLevel(kLevelError, 23040, "Unable to create network session.");
        measurement.setIsNetworkRequestPending(false);
        measurement.setIsPSMRequestInProgress(false);
    }
}

void APMMeasurementPrivateSetMembership::PSMCompletion(APMMeasurement& measurement,
                                                       const std::shared_ptr<platform::OnDeviceConversionClient>& client,
                                                       const std::optional<ZEZAzuviza::HTTPResponse>& response,
                                                       const std::vector<std::uint8_t>& body,
                                                       const std::optional<APMError>& error) {
    auto log = monitor();
    // Cleared first, whatever the outcome, so other network work can go on.
    measurement.setIsNetworkRequestPending(false);
    // Every completed query, failed or answered, adds one to the counter of the client's input
    // type.
    incrementPSMCountOnWorkerQueueWithName(measurement, counterFor(client->inputType()).property);
    // A missing response counts as status 0.
    const std::int64_t status = response ? response->statusCode : 0;
    if (error || !ZEZAzuviza::isAnsweredStatus(status)) {
        log->logWithLevel(kLevelCritical, 23228,
                          "Failed to query data set for on-device conversion measurement. Will retry later. Code, error",
                          static_cast<long long>(status), error ? APMLogContext(*error) : APMLogContext());
        // On failure the controller keeps its client, so the scheduled retry sends with it again.
        measurement.setIsPSMRequestInProgress(false);
        maybeSchedulePSMRetry(measurement);
        measurement.updateSchedule();
        return;
    }
    // A missing or empty parsed value means no match.
    const auto value = client->parsedPSMValueFromResponse(body);
    if (value && !value->empty()) {
        log->logWithLevel(kLevelDebug, 23229, "On-device conversion measurement found a match");
        handlePSMValueOnWorkerQueue(measurement, *value);
    } else {
        log->logWithLevel(kLevelDebug, 23230,
                          "On-device conversion measurement did not find a match. Will try again given new user data.");
    }
    measurement.setIsPSMRequestInProgress(false);
    // Dropping the client after any answer lets the next setUserData call start a new measurement,
    // unless a match was stored.
    measurement.setPrivateSetMembershipClient(nullptr);
    measurement.updateSchedule();
}

// The retry count grows before the limit check. With a limit of 3, the first two failures schedule
// retries and the third stops.
void APMMeasurementPrivateSetMembership::maybeSchedulePSMRetry(APMMeasurement& measurement) {
    const std::int32_t attempt = measurement.PSMRetryCount();
    measurement.setPSMRetryCount(attempt + 1);
    auto config = measurement.remoteConfigOrDefault();
    if (attempt + 1 >= config->maxPSMRetryCount()) {
        monitor()->logWithLevel(kLevelWarningHigh, 23231,
                                "On-device conversion measurement failed to find a match. Reached retry limit.");
        return;
    }
    auto& alarm = measurement.PSMRetryAlarm();
    // Each controller's alarm is made lazily on the worker queue and then reused.
    if (!alarm) alarm = APMAlarm::initWithDispatchQueue(measurement.scheduler()->sharedWorkerQueue(), kRetryAlarmName);
    std::weak_ptr<APMMeasurement> weakMeasurement = measurement.weak_from_this();
    // The delay doubles with each attempt, PSMRetryInterval·2^attempt: with an interval of 60 that
    // is 60, 120 and 240 seconds for attempts 0, 1 and 2. The retry runs through the installed
    // implementation and skips the start gates.
    alarm->runAfterDelay(config->PSMRetryInterval() * std::ldexp(1.0, attempt), [weakMeasurement] {
        if (auto self = weakMeasurement.lock()) APMMeasurementOnDeviceConversion::current()->retrievePSMResponse(*self);
    });
}

void APMMeasurementPrivateSetMembership::handlePSMValueOnWorkerQueue(APMMeasurement& measurement,
                                                                     const std::string& value) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("handlePSMValueOnWorkerQueue");
    if (value.empty()) return;
    // The match is stored as _psmvalue; its last-set time later decides when it expires.
    if (auto stored = APMValue::initWithString(rt::Value(value))) setProperty(measurement, kValueProperty, *stored);
    // The match event has the automatic origin, the current time and a single _fxs parameter set
    // to psm.
    auto event = APMEvent::initWithOrigin(kOriginAuto, false, kMatchEvent, now(), 0,
                                          APMParameterObjectsFromDictionary({{kMatchSourceParameter, rt::Value(kMatchSource)}}));
    if (!event) return;
    event->setRealtime(true);
    measurement.writeEventOnWorkerQueue(event);
}

void APMMeasurementPrivateSetMembership::incrementPSMCountOnWorkerQueueWithName(APMMeasurement& measurement,
                                                                                const std::string& name) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("incrementPSMCountOnWorkerQueue");
    // Reads, adds one and writes back, so a missing or non-numeric counter becomes 1.
    setProperty(measurement, name, APMValue::initWithInt64(storedCount(measurement, name) + 1));
}

void APMMeasurementPrivateSetMembership::maybeDeleteExpiredPSMValueOnWorkerQueue(APMMeasurement& measurement) {
    APMScheduler::checkOnBackgroundThreadWithMethodName("maybeDeleteExpiredPSMValueOnWorkerQueue");
    auto value = storedProperty(measurement, kValueProperty);
    // The match expires once it is at least kValueLifetime seconds away from now in either
    // direction; a younger match returns here.
    if (!value || std::fabs(now() - value->lastSetTimestamp()) < kValueLifetime) return;
    measurement.removeUserAttributeOnWorkerQueue(*value);
    // Removing the match also removes all four attempt counters: the three typed ones and the
    // default.
    std::vector<Counter> counters(kCounters.begin(), kCounters.end());
    counters.push_back(kDefaultCounter);
    for (const auto& counter : counters) {
        if (auto stored = storedProperty(measurement, counter.property)) measurement.removeUserAttributeOnWorkerQueue(*stored);
    }
}

// Only the in-memory counts are zeroed; the stored attempt counters are left alone.
void APMMeasurementPrivateSetMembership::resetPSMCounts(APMMeasurement& measurement) {
    measurement.setPSMStartCount(0);
    measurement.setPSMRetryCount(0);
}
