#pragma once

#include <cstdint>

class APMDatabase;
class APMEvent;

// Keeps the user's lifetime purchase value per currency, in micro-units, as
// internal user properties named "_ltv_" + the currency code in upper case.
// The event writer calls it on the worker queue, inside the transaction of
// each purchase event it stores. No state of its own.
class APMLifetimeValueRecorder {
public:
    static constexpr const char* kPropertyPrefix = "_ltv_";
    static constexpr const char* kPropertyOrigin = "auto";
    static constexpr const char* kInAppPurchaseEvent = "_iap";
    static constexpr std::size_t kCurrencyCodeLength = 3;
    static constexpr double kMicrosPerUnit = 1000000.0;

    static bool isPurchaseEvent(const APMEvent& event);
    static bool isEcommercePurchaseEvent(const APMEvent& event);

    // NO only when a database operation failed with an error, so that the
    // event's transaction rolls back. Bad input (currency, value, a value or
    // total outside the int64 range) is logged and leaves the stored total
    // as it was, answering YES so that the event itself is still stored.
    static bool recordLifetimeValueToDatabase(APMDatabase& database, const APMEvent& event);
};
