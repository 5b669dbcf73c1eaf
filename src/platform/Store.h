#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

// The application store as the purchase reporting sees it: product
// information on request, the payment queue's transactions and the
// application's receipt. Prices are decimal text ("0.99"), so no amount is
// rounded on the way.
struct StoreProductDiscount {
    static constexpr std::int64_t kPaymentModeFreeTrial = 2;
    std::optional<std::string> price;
    std::int64_t paymentMode = 0;
};

struct StoreProduct {
    std::string productIdentifier;
    std::optional<std::string> price;
    // The currency code of the price's locale.
    std::optional<std::string> currencyCode;
    std::optional<std::string> localizedTitle;
    std::optional<StoreProductDiscount> introductoryPrice;
};

struct StoreError {
    std::int64_t code = 0;
    std::string description;
};

// One answer to a products request: the products and the identifiers the
// store does not know, or the error the request failed with.
struct StoreProductsResponse {
    std::vector<StoreProduct> products;
    std::vector<std::string> invalidProductIdentifiers;
    std::optional<StoreError> error;
};

struct StoreTransaction {
    static constexpr std::int64_t kStatePurchasing = 0;
    static constexpr std::int64_t kStatePurchased = 1;
    static constexpr std::int64_t kStateFailed = 2;
    static constexpr std::int64_t kStateRestored = 3;
    static constexpr std::int64_t kStateDeferred = 4;

    std::int64_t transactionState = kStatePurchasing;
    std::optional<std::string> transactionIdentifier;
    // The identifier of the transaction this one restores or renews.
    std::optional<std::string> originalTransactionIdentifier;
    std::string productIdentifier;
    std::int64_t quantity = 1;
    // Seconds since 1970.
    double transactionDate = 0;
    std::optional<std::int64_t> errorCode;
};

class StoreTransactionObserver {
public:
    virtual ~StoreTransactionObserver() = default;
    virtual void updatedTransactions(const std::vector<StoreTransaction>& transactions) = 0;
};

// One products request: start() answers once, on a thread of the store's.
class StoreProductsRequest {
public:
    using Answer = std::function<void(StoreProductsResponse response)>;
    virtual ~StoreProductsRequest() = default;
    virtual void start(Answer answer) = 0;
};

class Store {
public:
    virtual ~Store() = default;
    // Nothing when the store cannot make a request for these identifiers.
    virtual std::unique_ptr<StoreProductsRequest> makeProductsRequest(const std::set<std::string>& identifiers) = 0;
    // Observers are held weakly; a gone one is skipped.
    virtual void addTransactionObserver(std::weak_ptr<StoreTransactionObserver> observer) = 0;
    virtual void removeTransactionObserver(const StoreTransactionObserver* observer) = 0;
    // The application's receipt: a JSON array of its purchase items in
    // receipt order; nothing when the application has none.
    virtual std::optional<std::string> appStoreReceipt() = 0;
};

}  // namespace platform
