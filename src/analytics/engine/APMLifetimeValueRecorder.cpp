/*
 * Turns each purchase event into a change to one per-currency running total and writes that total
 * as a user attribute. recordLifetimeValueToDatabase checks the currency and value parameters,
 * then derives the change in micro-units through deltaForEvent. It adds that change to the stored
 * total for the currency and upserts the result. A currency not yet stored may first displace one
 * stored total when the remote limit on tracked currencies is reached. Each refusal is logged to
 * the current monitor with its own message code, and only database failures answer false.
 */
#include "analytics/engine/APMLifetimeValueRecorder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>

#include "analytics/configuration/APMRemoteConfig.h"
#include "analytics/engine/APMEngineServices.h"
#include "analytics/engine/APMEvent.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMLogging.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/foundation/APMMonitorProvider.h"
#include "analytics/foundation/APMReservedNames.h"
#include "analytics/storage/APMDatabase.h"
#include "runtime/Runtime.h"

namespace {

// 2^63: every double below it (and at or above -2^63) converts to an int64.
constexpr double kInt64Bound = 9223372036854775808.0;

std::shared_ptr<APMMonitor> monitor() { return APMCurrentMonitor(); }

// An APMError counts as given when it has a non-zero code or a description, because a database
// call can answer empty without any error.
bool errorWasGiven(const APMError& error) { return error.code != 0 || !error.description.empty(); }

// The length as the platform's strings count it: UTF-16 code units.
std::size_t utf16Length(const std::string& text) {
    // Continuation bytes (10xxxxxx) are skipped, so each UTF-8 sequence counts once. A four-byte
    // lead (0xF0 and up) counts 2 because it becomes a surrogate pair, so a three-letter ASCII
    // code gives 3.
    std::size_t length = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) == 0x80) continue;
        length += byte >= 0xF0 ? 2 : 1;
    }
    return length;
}

std::string upperCased(std::string text) {
    // Only ASCII letters change, so "usd" becomes "USD" and any non-ASCII bytes pass through
    // unchanged.
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// NaN and the infinities fail here, and so does exactly 2^63, which would overflow the cast.
bool fitsInt64(double value) { return std::isfinite(value) && value >= -kInt64Bound && value < kInt64Bound; }

// The change in micro-units the event makes, or nothing when it does not
// fit an int64.
std::optional<std::int64_t> deltaForEvent(const APMEvent& event, const APMValue& value) {
    // "_iap" values are whole micro-units already, so a double is truncated toward zero: 12.7
    // becomes 12 and -12.7 becomes -12.
    if (!APMLifetimeValueRecorder::isEcommercePurchaseEvent(event)) {
        // "_iap" values are in micro-units already.
        if (value.isInt64()) return value.int64Value();
        const double truncated = std::trunc(value.doubleValue());
        if (!fitsInt64(truncated)) return std::nullopt;
        return static_cast<std::int64_t>(truncated);
    }
    // Ecommerce amounts are in whole currency units. 9.99 becomes round(9989999.99…) = 9990000,
    // and 0.0000005 becomes 1 because halves round away from zero.
    const double amount = value.isInt64() ? static_cast<double>(value.int64Value()) : value.doubleValue();
    // std::round rounds halves away from zero.
    const double micros = std::round(amount * APMLifetimeValueRecorder::kMicrosPerUnit);
    if (!fitsInt64(micros)) return std::nullopt;
    std::int64_t delta = static_cast<std::int64_t>(micros);
    if (event.name() == "refund") {
        // INT64_MIN has no positive counterpart, so a refund of that size is refused rather than
        // negated into overflow.
        if (delta == INT64_MIN) return std::nullopt;
        // Refunds lower the total, so a refund of 9.99 gives -9990000.
        delta = -delta;
    }
    return delta;
}

std::string describe(const APMUserAttribute& attribute) {
    return attribute.name() + " = " + attribute.value().description();
}

}  // namespace

bool APMLifetimeValueRecorder::isPurchaseEvent(const APMEvent& event) {
    return event.name() == kInAppPurchaseEvent || isEcommercePurchaseEvent(event);
}

bool APMLifetimeValueRecorder::isEcommercePurchaseEvent(const APMEvent& event) {
    const std::string& name = event.name();
    return name == "ecommerce_purchase" || name == "purchase" || name == "refund";
}

bool APMLifetimeValueRecorder::recordLifetimeValueToDatabase(APMDatabase& database, const APMEvent& event) {
    if (!isPurchaseEvent(event)) return true;
    const auto& parameters = event.parameters();

    auto currencyParameter = parameters.find(kCurrencyParameter);
    std::optional<std::string> currency;
    if (currencyParameter != parameters.end()) currency = currencyParameter->second.stringValue();
    // A missing currency, a non-string one, or one whose length is not 3 UTF-16 units is refused;
    // "US" and "USDX" both stop here. The event is still stored because the method answers true.
    if (!currency || utf16Length(*currency) != kCurrencyCodeLength) {
        monitor()->logWithLevel(kLevelCritical, 22000, "Cannot record transaction with invalid currency code",
                                currencyParameter == parameters.end()
                                    ? APMLogContext()
                                    : APMLogContext(currencyParameter->second.description()));
        return true;
    }

    auto valueParameter = parameters.find(kValueParameter);
    // Only int64 and double values are accepted, so a numeric string such as "9.99" is refused.
    const bool numeric = valueParameter != parameters.end() &&
                         (valueParameter->second.isDouble() || valueParameter->second.isInt64());
    if (!numeric) {
        monitor()->logWithLevel(kLevelCritical, 22001, "Cannot record transaction with invalid transaction value",
                                valueParameter == parameters.end()
                                    ? APMLogContext()
                                    : APMLogContext(valueParameter->second.description()));
        return true;
    }
    const APMValue& value = valueParameter->second;

    auto delta = deltaForEvent(event, value);
    if (!delta) {
        monitor()->logWithLevel(kLevelCritical, 22002, "Cannot record transaction with value that is out of bounds",
                                APMLogContext(value.description()));
        return true;
    }

    // For "usd" this gives "_ltv_USD", so different casings of the same code share one total.
    const std::string name = kPropertyPrefix + upperCased(*currency);
    const double now = rt::Runtime::current().clock().now();
    // A code the user property rules refuse (not letters or digits) cannot
    // name a property: it is treated as the invalid code it is.
    if (!APMUserAttribute::initWithOrigin(kPropertyOrigin, name, APMValue::initWithInt64(0), now)) {
        monitor()->logWithLevel(kLevelCritical, 22000, "Cannot record transaction with invalid currency code",
                                APMLogContext(*currency));
        return true;
    }

    APMError error;
    auto stored = database.allLifetimeValueUserAttributes(&error);
    // A null result with no error is read as no stored totals, not as a failure.
    if (!stored && errorWasGiven(error)) {
        monitor()->logWithLevel(kLevelCritical, 22003, "Failed to query all Lifetime Value User properties. Error", error);
        return false;
    }
    const std::vector<APMUserAttribute> attributes = stored.value_or(std::vector<APMUserAttribute>{});

    // With no stored total for this currency, the new total is just the change.
    std::int64_t total = *delta;
    auto existing = std::find_if(attributes.begin(), attributes.end(),
                                 [&](const APMUserAttribute& attribute) { return attribute.name() == name; });
    if (existing != attributes.end()) {
        // A stored total that is not an integer is not a total: start again.
        const std::int64_t previous = existing->value().isInt64() ? existing->value().int64Value() : 0;
        // An overflowing sum is refused with the out-of-bounds message and the stored total stays
        // as it was.
        if (__builtin_add_overflow(previous, *delta, &total)) {
            monitor()->logWithLevel(kLevelCritical, 22002, "Cannot record transaction with value that is out of bounds",
                                    APMLogContext(value.description()));
            return true;
        }
    } else {
        // A new currency needs room. When the stored totals already reach the remote limit, the
        // last one in the database's list is deleted first.
        const auto limit =
            static_cast<std::size_t>(APMEngineServices::current()->remoteConfig()->maxTrackedCurrencies());
        if (attributes.size() >= limit) {
            const std::string& oldest = attributes.back().name();
            APMError deleteError;
            // A delete that fails without an error is treated as done, and the upsert still runs.
            if (!database.deleteUserAttributeWithName(oldest, &deleteError) && errorWasGiven(deleteError)) {
                monitor()->logWithLevel(kLevelCritical, 22004,
                                        "Unable to delete Lifetime Value User property. Name, error",
                                        APMUserPropertyNameForLogging(oldest), deleteError);
                return false;
            }
        }
    }

    // The name and origin passed the check above with a placeholder value, so the attribute is
    // built here with the real total.
    auto attribute = APMUserAttribute::initWithOrigin(kPropertyOrigin, name, APMValue::initWithInt64(total), now);
    APMError updateError;
    // Like the other database calls, a failure only counts when an error came back. The false
    // answer lets the caller roll back.
    if (!database.updateUserAttribute(&*attribute, &updateError) && errorWasGiven(updateError)) {
        monitor()->logWithLevel(kLevelCritical, 22005,
                                "Unable to upsert Lifetime Value User Attribute in database. Name, error",
                                APMUserPropertyNameForLogging(name), updateError);
        return false;
    }
    monitor()->logWithLevel(kLevelDebug, 22006, "Lifetime value has been updated in database",
                            APMLogContext::other(describe(*attribute)));
    return true;
}
