#pragma once

#include <memory>
#include <string>

#include "analytics/engine/APMPaymentTransaction.h"

// The fingerprint under which the duplicate purchase filter stores a
// transaction: the purchase reporter's `transactionFingerprint`, which lives
// with the purchase reporting above the engine and is installed with it.
// Until then every transaction has an empty fingerprint, so none is checked
// for duplicates.
class APMPurchaseTransactionFingerprint {
public:
    virtual ~APMPurchaseTransactionFingerprint() = default;

    // Empty when the transaction has none (not purchased, no identifier).
    virtual std::string transactionFingerprint(const APMPaymentTransaction& transaction) = 0;

    // One per runtime: the installed implementation, or the stand-in above.
    static void install(std::shared_ptr<APMPurchaseTransactionFingerprint> implementation);
    static std::shared_ptr<APMPurchaseTransactionFingerprint> current();
};
