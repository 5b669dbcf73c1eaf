#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "analytics/interface/APMProductsRequest.h"
#include "runtime/Queue.h"

// The store's products already fetched, and the identifiers the store
// reported invalid, kept for the purchase reporter. Both collections are
// touched only on the cache's own serial queue.
class APMInAppPurchaseProductCache : public std::enable_shared_from_this<APMInAppPurchaseProductCache> {
public:
    static constexpr const char* kLockQueueLabel = "com.rozivide.measurement.InAppPurchaseProductCache";
    // Past this many products and invalid identifiers together, the cache
    // keeps only the last answer.
    static constexpr std::size_t kMaxCachedIdentifiers = 100;

    // One per runtime, asking the world's store.
    static std::shared_ptr<APMInAppPurchaseProductCache> sharedInstance();

    // The runtime's cache: the world's store when it is made; a world without
    // one has no products.
    APMInAppPurchaseProductCache();
    // A cache of the given store; none gives no products.
    explicit APMInAppPurchaseProductCache(std::shared_ptr<platform::Store> store);

    std::optional<platform::StoreProduct> cachedProductForProductIdentifier(const std::string& identifier);
    // Asks the store; the answer is merged into the cache, then handed to
    // the completion on the given queue. Nothing without a queue or a
    // completion.
    void requestProductsWithProductIdentifiers(const std::set<std::string>& identifiers, rt::Queue* queue,
                                               APMProductsCompletion completion);

    // What the cache holds now, for tests.
    std::set<std::string> invalidProductIdentifiers();
    std::set<std::string> validProductIdentifiers();

private:
    void merge(const std::optional<APMProducts>& products, const std::optional<std::set<std::string>>& invalid);

    std::shared_ptr<platform::Store> store_;
    std::shared_ptr<rt::Queue> lockQueue_;
    std::set<std::string> invalidProductIdentifiers_;
    APMProducts validProducts_;
};
