#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMPaymentTransaction.h"
#include "analytics/interface/APMInAppPurchaseItem.h"
#include "platform/Store.h"
#include "runtime/Value.h"

class APMPaymentQueue;

// Turns completed store purchases into automatic purchase events ("_iap",
// "_iapx", "_assr", "_assc", origin "auto"). Entry points return at once;
// the reports run on the default-priority global queue. Every report reads
// the receipt's purchase items into a list of its own, so reports that
// overlap never see or clear each other's list.
class APMInAppPurchaseTransactionReporter : public std::enable_shared_from_this<APMInAppPurchaseTransactionReporter> {
public:
    // Where the events go; by default the analytics front end.
    using EventSink = std::function<void(const std::string& name, const rt::Value::Dictionary& parameters)>;

    // The runtime's own: the world's store when it is made (a world without
    // one has no receipt), logging through the analytics front end.
    APMInAppPurchaseTransactionReporter();
    // The receipt comes from the store, when there is one.
    APMInAppPurchaseTransactionReporter(std::shared_ptr<platform::Store> store, EventSink sink);
    virtual ~APMInAppPurchaseTransactionReporter() = default;

    // One per runtime: the installed reporter, or the runtime's own.
    static std::shared_ptr<APMInAppPurchaseTransactionReporter> sharedInstance();
    static void install(std::shared_ptr<APMInAppPurchaseTransactionReporter> reporter);

    // The purchased transactions of the payment queue that the controller's
    // duplicate filter kept.
    virtual void paymentQueue(std::shared_ptr<APMPaymentQueue> paymentQueue,
                              const std::vector<APMPaymentTransaction>& filteredTransactions);
    // One transaction handed over by value (the date in seconds since 1970);
    // the device verification values are not used.
    virtual void reportTransactionWithProductID(const std::string& productID, std::int64_t paymentQuantity,
                                                const std::string& transactionIdentifier,
                                                const std::string& originalTransactionIdentifier,
                                                double transactionDate, const rt::Value& deviceVerification,
                                                const rt::Value& deviceVerificationUUID,
                                                const rt::Value& deviceVerificationNonce);

    // A batch whose products are cached; transactions of other products give
    // no event.
    void reportTransactionsFromArray(const std::vector<APMPaymentTransaction>& transactions);
    // Builds the parameters and logs one event.
    void reportTransactionWithProduct(const std::optional<platform::StoreProduct>& product,
                                      std::int64_t paymentQuantity, const std::string& transactionIdentifier,
                                      const std::string& originalTransactionIdentifier, double transactionDate,
                                      const APMInAppPurchaseItems& purchaseItems);
    // The receipt's purchase items now; none without a store or a receipt,
    // or when it cannot be read (logged).
    APMInAppPurchaseItems parsePurchasedItemsFromReceipt() const;

    // The fingerprint the duplicate filter stores.
    static std::optional<std::string> transactionFingerprint(const APMPaymentTransaction& transaction);

private:
    std::shared_ptr<platform::Store> store_;
    EventSink sink_;
};
