#pragma once

#include <optional>
#include <string>

#include "analytics/engine/APMPaymentTransaction.h"

// The fingerprint under which the duplicate purchase filter stores a
// transaction: the MD5 of its identifier. The purchase reporter answers the
// same for its transactionFingerprint.
class APMPurchaseTransactionFingerprint {
public:
    // Nothing when the transaction is not purchased or its identifier is
    // missing, empty or only zeroes and dashes (those are logged).
    static std::optional<std::string> transactionFingerprint(const APMPaymentTransaction& transaction);
};
