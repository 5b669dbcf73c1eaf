#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A payment transaction of the platform's payment queue, as far as the SDK
// looks at it: its state, identifiers, product, quantity, date and the code
// of its error.
struct APMPaymentTransaction {
    // The platform's transaction states; only purchased ones are reported.
    static constexpr std::int64_t kStatePurchasing = 0;
    static constexpr std::int64_t kStatePurchased = 1;
    static constexpr std::int64_t kStateFailed = 2;
    static constexpr std::int64_t kStateRestored = 3;
    static constexpr std::int64_t kStateDeferred = 4;

    std::int64_t transactionState = kStatePurchasing;
    // Nothing when the platform gave none.
    std::optional<std::string> transactionIdentifier;
    // The identifier of the original transaction (the first purchase of what
    // this one restores or renews); nothing when there is none.
    std::optional<std::string> originalTransactionIdentifier;
    // The identifier of the payment's product.
    std::string productIdentifier;
    // The payment's quantity.
    std::int64_t quantity = 1;
    // Seconds since 1970.
    double transactionDate = 0;
    // The code of the transaction's error; nothing when it has none.
    std::optional<std::int64_t> errorCode;
};
