#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A payment transaction of the platform's payment queue, as far as the
// engine looks at it: its state, its identifier, the product it is for and
// the code of its error. The purchase reporter and the duplicate filter read
// nothing else.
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
    // The identifier of the payment's product.
    std::string productIdentifier;
    // The code of the transaction's error; nothing when it has none.
    std::optional<std::int64_t> errorCode;
};
