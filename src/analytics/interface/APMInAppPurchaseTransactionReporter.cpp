/*
 * Turns purchased store transactions into automatic purchase events. They arrive either as a batch
 * from the payment queue or one at a time by value. The reporter first makes sure each
 * transaction's product is in the shared product cache, asking the store when it is missing. Then,
 * on the default global queue, it reads the receipt's purchase items, builds the parameters with
 * APMPurchaseParametersForTransaction and picks the event name from the flags the builder left
 * behind. Callbacks hold the reporter only weakly, so a reporter released before an answer arrives
 * reports nothing.
 */
#include "analytics/interface/APMInAppPurchaseTransactionReporter.h"

#include <set>

#include "analytics/engine/APMEngineSeam.h"
#include "analytics/engine/APMMeasurement.h"
#include "analytics/engine/APMPurchaseTransactionFingerprint.h"
#include "analytics/foundation/APMAEU.h"
#include "analytics/foundation/APMLogContext.h"
#include "analytics/foundation/APMLogLevel.h"
#include "analytics/foundation/APMMonitor.h"
#include "analytics/interface/APMAnalytics.h"
#include "analytics/interface/APMInAppPurchaseProductCache.h"
#include "analytics/interface/APMPurchaseParameters.h"
#include "platform/Platform.h"
#include "runtime/Runtime.h"

namespace {

using Seam = APMEngineSeam<APMInAppPurchaseTransactionReporter, APMInAppPurchaseTransactionReporter>;

constexpr const char* kOrigin = "auto";
constexpr const char* kPurchaseEvent = "_iap";
constexpr const char* kUnvalidatedPurchaseEvent = "_iapx";
constexpr const char* kRenewalEvent = "_assr";
constexpr const char* kConversionEvent = "_assc";

// Reports run on this queue, and it is also the queue that product-request answers are delivered
// to.
rt::Queue& reportingQueue() { return rt::Runtime::current().global(rt::QoS::Default); }

APMMonitor& log() { return *APMMeasurement::monitor(); }

// When no error is given, the failure is still logged, with an empty context.
void logProductRequestFailure(const std::optional<APMError>& error) {
    log().logWithLevel(kLevelCritical, 21027, "Cannot request product information. Error",
                       error ? APMLogContext(*error) : APMLogContext());
}

// Takes a one-valued flag out of the parameters; whether it was there.
bool takeFlag(rt::Value::Dictionary& parameters, const char* key) {
    // Only a value of exactly 1 counts. A key with any other value is left in the parameters and
    // does not change the event name.
    auto it = parameters.find(key);
    if (it == parameters.end() || it->second.asInt() != 1) return false;
    parameters.erase(it);
    return true;
}

}  // namespace

// By default events go to the analytics front end under origin kOrigin.
APMInAppPurchaseTransactionReporter::APMInAppPurchaseTransactionReporter()
    : APMInAppPurchaseTransactionReporter(platform::find<platform::Store>(),
                                          [](const std::string& name, const rt::Value::Dictionary& parameters) {
                                              APMAnalytics::logInternalEventWithOrigin(kOrigin, name, parameters);
                                          }) {}

APMInAppPurchaseTransactionReporter::APMInAppPurchaseTransactionReporter(std::shared_ptr<platform::Store> store,
                                                                         EventSink sink)
    : store_(std::move(store)), sink_(std::move(sink)) {}

std::shared_ptr<APMInAppPurchaseTransactionReporter> APMInAppPurchaseTransactionReporter::sharedInstance() {
    return Seam::current();
}

void APMInAppPurchaseTransactionReporter::install(std::shared_ptr<APMInAppPurchaseTransactionReporter> reporter) {
    Seam::install(std::move(reporter));
}

void APMInAppPurchaseTransactionReporter::paymentQueue(std::shared_ptr<APMPaymentQueue>,
                                                       const std::vector<APMPaymentTransaction>& filteredTransactions) {
    auto cache = APMInAppPurchaseProductCache::sharedInstance();
    std::vector<APMPaymentTransaction> kept;
    std::set<std::string> missing;
    // Only transactions in the purchased state that have a product identifier are reported; any
    // other state, or an empty identifier, is dropped here.
    for (const auto& transaction : filteredTransactions) {
        if (transaction.transactionState != APMPaymentTransaction::kStatePurchased ||
            transaction.productIdentifier.empty())
            continue;
        kept.push_back(transaction);
        // The set collects each uncached product once, even when several transactions share it.
        if (!cache->cachedProductForProductIdentifier(transaction.productIdentifier))
            missing.insert(transaction.productIdentifier);
    }
    // With no purchased transactions left, nothing is requested or queued.
    if (kept.empty()) return;
    std::weak_ptr<APMInAppPurchaseTransactionReporter> weakSelf = weak_from_this();
    // One store request covers all the missing products, and the whole batch waits for it.
    // reportTransactionsFromArray then reads the cache again, so a product the store reported
    // invalid is still uncached and its transaction gives no event.
    if (!missing.empty()) {
        cache->requestProductsWithProductIdentifiers(
            missing, &reportingQueue(),
            [weakSelf, kept](std::optional<APMProducts> products, std::optional<std::set<std::string>>,
                             std::optional<APMError> error) {
                // An error that still came with some products does not stop the batch. An error
                // with no products logs and drops the whole batch. An answer with no products and
                // no error still reports, and uncached products then give no event.
                if (error && (!products || products->empty())) {
                    logProductRequestFailure(error);
                    return;
                }
                if (auto self = weakSelf.lock()) self->reportTransactionsFromArray(kept);
            });
        return;
    }
    // Every product is cached, so the batch is just posted to the reporting queue.
    reportingQueue().async([weakSelf, kept] {
        if (auto self = weakSelf.lock()) self->reportTransactionsFromArray(kept);
    });
}

void APMInAppPurchaseTransactionReporter::reportTransactionWithProductID(
    const std::string& productID, std::int64_t paymentQuantity, const std::string& transactionIdentifier,
    const std::string& originalTransactionIdentifier, double transactionDate, const rt::Value&, const rt::Value&,
    const rt::Value&) {
    // The receipt is read at once on the caller's thread, before any product lookup. The shared
    // pointer lets each copy of the report lambda use the same list.
    auto purchaseItems = std::make_shared<const APMInAppPurchaseItems>(parsePurchasedItemsFromReceipt());
    std::weak_ptr<APMInAppPurchaseTransactionReporter> weakSelf = weak_from_this();
    // report always posts to the reporting queue, even when the product came straight from the
    // cache.
    auto report = [weakSelf, paymentQuantity, transactionIdentifier, originalTransactionIdentifier, transactionDate,
                   purchaseItems](platform::StoreProduct product) {
        reportingQueue().async([=] {
            if (auto self = weakSelf.lock())
                self->reportTransactionWithProduct(product, paymentQuantity, transactionIdentifier,
                                                   originalTransactionIdentifier, transactionDate, *purchaseItems);
        });
    };
    auto cache = APMInAppPurchaseProductCache::sharedInstance();
    if (auto product = cache->cachedProductForProductIdentifier(productID)) {
        report(*product);
        return;
    }
    // Only this one identifier is asked for, and the answer arrives on the reporting queue.
    cache->requestProductsWithProductIdentifiers(
        {productID}, &reportingQueue(),
        [report](std::optional<APMProducts> products, std::optional<std::set<std::string>>,
                 std::optional<APMError> error) {
            // An empty or failed answer logs the error, which may be absent, and reports nothing.
            if (!products || products->empty()) {
                logProductRequestFailure(error);
                return;
            }
            // Only one identifier was asked for, so the first entry is that product.
            report(products->begin()->second);
        });
}

void APMInAppPurchaseTransactionReporter::reportTransactionsFromArray(
    const std::vector<APMPaymentTransaction>& transactions) {
    // The receipt is read once for the whole batch.
    const APMInAppPurchaseItems purchaseItems = parsePurchasedItemsFromReceipt();
    auto cache = APMInAppPurchaseProductCache::sharedInstance();
    for (const auto& transaction : transactions) {
        // An uncached product passes as nullopt, and the builder then gives no parameters and so
        // no event. Missing transaction identifiers are passed as empty strings.
        reportTransactionWithProduct(cache->cachedProductForProductIdentifier(transaction.productIdentifier),
                                     transaction.quantity, transaction.transactionIdentifier.value_or(""),
                                     transaction.originalTransactionIdentifier.value_or(""),
                                     transaction.transactionDate, purchaseItems);
    }
}

void APMInAppPurchaseTransactionReporter::reportTransactionWithProduct(
    const std::optional<platform::StoreProduct>& product, std::int64_t paymentQuantity,
    const std::string& transactionIdentifier, const std::string& originalTransactionIdentifier,
    double transactionDate, const APMInAppPurchaseItems& purchaseItems) {
    auto parameters = APMPurchaseParametersForTransaction(product, paymentQuantity, transactionIdentifier,
                                                          originalTransactionIdentifier, transactionDate,
                                                          purchaseItems);
    // Missing or empty parameters mean no event.
    if (!parameters || parameters->empty()) return;
    std::string name = kPurchaseEvent;
    // Each flag is taken out even when an earlier one already chose the name. The last one present
    // decides: "sub_convert" over "sub_renew" over "invalid".
    if (takeFlag(*parameters, "invalid")) {
        name = kUnvalidatedPurchaseEvent;
        // "sandbox" is added only to unvalidated events, and only when APMAEU::isASRS() holds.
        if (APMAEU::isASRS()) (*parameters)["sandbox"] = rt::Value(1);
    }
    if (takeFlag(*parameters, "sub_renew")) name = kRenewalEvent;
    if (takeFlag(*parameters, "sub_convert")) name = kConversionEvent;
    // Without a sink the event is silently dropped.
    if (sink_) sink_(name, *parameters);
}

APMInAppPurchaseItems APMInAppPurchaseTransactionReporter::parsePurchasedItemsFromReceipt() const {
    // No store means no receipt.
    auto receipt = store_ ? store_->appStoreReceipt() : std::nullopt;
    // An empty item list makes classify find no receipt item for any product, so every transaction
    // is marked "invalid" and logged as kUnvalidatedPurchaseEvent.
    if (!receipt || receipt->empty()) return {};
    std::string error;
    auto items = APMInAppPurchaseItem::itemsFromReceipt(*receipt, &error);
    // An unreadable receipt is logged and then treated like a missing one, with the same
    // unvalidated result.
    if (!items) {
        log().logWithLevel(kLevelError, 21029, "Cannot read purchase items from receipt. Reason", error);
        return {};
    }
    log().logWithLevel(kLevelDebug, 21028, "Parsed purchase items from receipt");
    return *items;
}

std::optional<std::string> APMInAppPurchaseTransactionReporter::transactionFingerprint(
    const APMPaymentTransaction& transaction) {
    return APMPurchaseTransactionFingerprint::transactionFingerprint(transaction);
}
