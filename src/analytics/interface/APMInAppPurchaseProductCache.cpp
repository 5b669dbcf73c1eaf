/*
 * Keeps the products the store has already answered and the identifiers it reported invalid, so
 * purchase reports can skip a second store round trip. Lookups and the two read-outs copy data out
 * through a synchronous call on the serial lock queue. A request goes out through
 * APMProductsRequest with that same lock queue as its answer queue, so merge also runs there, and
 * only then is the answer passed on to the caller's queue. Merge keeps an identifier out of the
 * invalid set once it has a product, and the reverse, and starts over from the latest answer when
 * the cache grows past kMaxCachedIdentifiers.
 */
#include "analytics/interface/APMInAppPurchaseProductCache.h"

#include "platform/Platform.h"
#include "runtime/Runtime.h"

// The runtime hands out one cache per runtime as a shared_ptr; weak_from_this in
// requestProductsWithProductIdentifiers depends on that shared ownership.
std::shared_ptr<APMInAppPurchaseProductCache> APMInAppPurchaseProductCache::sharedInstance() {
    return rt::Runtime::current().shared<APMInAppPurchaseProductCache>();
}

APMInAppPurchaseProductCache::APMInAppPurchaseProductCache()
    : APMInAppPurchaseProductCache(platform::find<platform::Store>()) {}

// The store may be null, in which case every request fails and nothing is ever cached.
APMInAppPurchaseProductCache::APMInAppPurchaseProductCache(std::shared_ptr<platform::Store> store)
    : store_(std::move(store)), lockQueue_(rt::Runtime::current().makeSerialQueue(kLockQueueLabel)) {}

std::optional<platform::StoreProduct> APMInAppPurchaseProductCache::cachedProductForProductIdentifier(
    const std::string& identifier) {
    std::optional<platform::StoreProduct> product;
    // sync waits until the lambda has run on the lock queue, so the copy never overlaps a merge;
    // the caller gets its own copy of the product.
    lockQueue_->sync([&] {
        if (auto it = validProducts_.find(identifier); it != validProducts_.end()) product = it->second;
    });
    return product;
}

void APMInAppPurchaseProductCache::requestProductsWithProductIdentifiers(const std::set<std::string>& identifiers,
                                                                         rt::Queue* queue,
                                                                         APMProductsCompletion completion) {
    // With no queue or no completion the request is never made and no answer is ever given.
    if (!queue || !completion) return;
    std::weak_ptr<APMInAppPurchaseProductCache> weakSelf = weak_from_this();
    // The answer arrives on the lock queue, where the merge may touch the
    // collections. The pending request holds the queue, so an answer that
    // comes after the cache has gone still finds it.
    APMProductsRequest::requestProductsWithProductIdentifiers(
        store_.get(), identifiers, lockQueue_.get(),
        [weakSelf, lockQueue = lockQueue_, queue, completion = std::move(completion)](
            std::optional<APMProducts> products, std::optional<std::set<std::string>> invalid,
            std::optional<APMError> error) {
            // If the cache is gone by the time the answer arrives, nothing is merged and the
            // caller's completion is never called.
            auto self = weakSelf.lock();
            if (!self) return;
            // The merge happens before the completion is posted, so a completion that looks the
            // product up in the cache already finds it there.
            self->merge(products, invalid);
            queue->async([completion, products = std::move(products), invalid = std::move(invalid),
                          error = std::move(error)]() mutable {
                completion(std::move(products), std::move(invalid), std::move(error));
            });
        });
}

void APMInAppPurchaseProductCache::merge(const std::optional<APMProducts>& products,
                                         const std::optional<std::set<std::string>>& invalid) {
    // A failed request brings nothing to merge.
    if (!products && !invalid) return;
    // One side of a successful answer may be absent; it is treated as empty.
    const APMProducts answered = products.value_or(APMProducts{});
    const std::set<std::string> answeredInvalid = invalid.value_or(std::set<std::string>{});
    // Newly answered products overwrite older entries, and any identifier the same answer calls
    // invalid is dropped from the products.
    for (const auto& [identifier, product] : answered) validProducts_[identifier] = product;
    for (const auto& identifier : answeredInvalid) validProducts_.erase(identifier);
    invalidProductIdentifiers_.insert(answeredInvalid.begin(), answeredInvalid.end());
    // An identifier that now has a product no longer counts as invalid.
    for (const auto& [identifier, product] : answered) invalidProductIdentifiers_.erase(identifier);
    // merge has no lock of its own and must run on the lock queue. Example: with 95 products and 4
    // invalid identifiers held, an answer that brings 3 new products makes 102, which is over 100,
    // so the cache keeps only those 3 products and that answer's invalid set.
    if (validProducts_.size() + invalidProductIdentifiers_.size() > kMaxCachedIdentifiers) {
        validProducts_ = answered;
        invalidProductIdentifiers_ = answeredInvalid;
    }
}

std::set<std::string> APMInAppPurchaseProductCache::invalidProductIdentifiers() {
    std::set<std::string> out;
    // Returns a snapshot; later merges do not change it.
    lockQueue_->sync([&] { out = invalidProductIdentifiers_; });
    return out;
}

std::set<std::string> APMInAppPurchaseProductCache::validProductIdentifiers() {
    std::set<std::string> out;
    lockQueue_->sync([&] {
        for (const auto& [identifier, product] : validProducts_) out.insert(identifier);
    });
    return out;
}
