#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analytics/engine/APMPaymentTransaction.h"
#include "runtime/Value.h"

class APMPaymentQueue;

// The purchase reporter, which turns completed purchases into automatic
// purchase events. It is built with the purchase work; until then the
// stand-in reports nothing.
class APMInAppPurchaseTransactionReporter {
public:
    virtual ~APMInAppPurchaseTransactionReporter() = default;

    // The purchased transactions of the payment queue that the controller's
    // duplicate filter kept.
    virtual void paymentQueue(std::shared_ptr<APMPaymentQueue> paymentQueue,
                              const std::vector<APMPaymentTransaction>& filteredTransactions) = 0;
    // One transaction handed over by value (the date in seconds since 1970).
    virtual void reportTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                                const std::string& transactionIdentifier,
                                                const std::string& originalTransactionIdentifier,
                                                double transactionDate, const rt::Value& deviceVerification,
                                                const rt::Value& deviceVerificationUUID,
                                                const rt::Value& deviceVerificationNonce) = 0;

    // One per runtime: the installed reporter, or the stand-in.
    static std::shared_ptr<APMInAppPurchaseTransactionReporter> sharedInstance();
    static void install(std::shared_ptr<APMInAppPurchaseTransactionReporter> reporter);
};
