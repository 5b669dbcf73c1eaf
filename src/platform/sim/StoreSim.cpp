/*
 * A scripted store. A product request holds the store only weakly. When started, it records its
 * identifier set, builds the answer at once from the current products and error, and delivers it
 * on the runtime's global queue. Transaction updates go synchronously to the observers still
 * alive: they are gathered under the mutex and called outside it.
 */
#include "platform/sim/StoreSim.h"

#include <algorithm>

#include "runtime/Runtime.h"

namespace platform {

class StoreSim::Request final : public StoreProductsRequest {
public:
    Request(std::weak_ptr<StoreSim> store, std::set<std::string> identifiers)
        : store_(std::move(store)), identifiers_(std::move(identifiers)) {}

    void start(Answer answer) override {
        // A request that outlives its store does nothing, and its answer is never called.
        auto store = store_.lock();
        if (!store) return;
        {
            std::lock_guard lock(store->mutex_);
            store->requests_.push_back(identifiers_);
        }
        rt::Runtime::current().global().async(
            [answer = std::move(answer), response = store->answerFor(identifiers_)] { answer(response); });
    }

private:
    std::weak_ptr<StoreSim> store_;
    std::set<std::string> identifiers_;
};

void StoreSim::addProduct(StoreProduct product) {
    std::lock_guard lock(mutex_);
    products_[product.productIdentifier] = std::move(product);
}

void StoreSim::setRequestError(std::optional<StoreError> error) {
    std::lock_guard lock(mutex_);
    requestError_ = std::move(error);
}

void StoreSim::setCanMakeRequests(bool can) {
    std::lock_guard lock(mutex_);
    canMakeRequests_ = can;
}

void StoreSim::setReceipt(std::optional<std::string> receipt) {
    std::lock_guard lock(mutex_);
    receipt_ = std::move(receipt);
}

void StoreSim::updateTransactions(const std::vector<StoreTransaction>& transactions) {
    // Observers are called outside the lock, so an observer that adds or removes observers from
    // its callback does not block on mutex_.
    std::vector<std::shared_ptr<StoreTransactionObserver>> alive;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : observers_)
            if (auto observer = weak.lock()) alive.push_back(std::move(observer));
    }
    for (const auto& observer : alive) observer->updatedTransactions(transactions);
}

std::vector<std::set<std::string>> StoreSim::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::unique_ptr<StoreProductsRequest> StoreSim::makeProductsRequest(const std::set<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    if (!canMakeRequests_) return nullptr;
    // weak_from_this is empty unless the store is owned by a shared_ptr; in that case every
    // request's start returns without answering.
    return std::make_unique<Request>(weak_from_this(), identifiers);
}

void StoreSim::addTransactionObserver(std::weak_ptr<StoreTransactionObserver> observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

void StoreSim::removeTransactionObserver(const StoreTransactionObserver* observer) {
    std::lock_guard lock(mutex_);
    // Also prunes observers that have expired. A live observer is matched by the address of the
    // object, not by the weak pointer.
    std::erase_if(observers_, [observer](const std::weak_ptr<StoreTransactionObserver>& weak) {
        auto alive = weak.lock();
        return !alive || alive.get() == observer;
    });
}

std::optional<std::string> StoreSim::appStoreReceipt() {
    std::lock_guard lock(mutex_);
    return receipt_;
}

StoreProductsResponse StoreSim::answerFor(const std::set<std::string>& identifiers) {
    std::lock_guard lock(mutex_);
    StoreProductsResponse response;
    // An error wins over products: the response carries the error and neither products nor invalid
    // identifiers.
    if (requestError_) {
        response.error = requestError_;
        return response;
    }
    // The identifiers come from a set, so each appears once and in sorted order. For example,
    // {"a","z"} with only "a" known gives products [a] and invalid identifiers ["z"].
    for (const auto& identifier : identifiers) {
        if (auto it = products_.find(identifier); it != products_.end())
            response.products.push_back(it->second);
        else
            response.invalidProductIdentifiers.push_back(identifier);
    }
    return response;
}

}  // namespace platform
