/*
 * Gives the analytics front end the default payment queue by connecting it to the transaction
 * notifications of the world's store. Each added observer gets a Bridge, which holds the front end
 * and the queue weakly and passes each batch of updated transactions to the front end's
 * paymentQueue together with the queue. The queue keeps its bridges in bridges_ under a mutex, and
 * removal finds them by the front-end pointer taken when the bridge was made. The seam hands out
 * one queue per runtime unless another has been installed.
 */
#include "analytics/interface/APMPaymentQueue.h"

#include <mutex>
#include <vector>

#include "analytics/engine/APMEngineSeam.h"
#include "analytics/interface/APMAnalytics.h"
#include "platform/Platform.h"

namespace {

// The payment queue of the world's store, taken when the runtime's queue is
// made; a world without a store has no transactions to observe.
class StorePaymentQueue final : public APMPaymentQueue, public std::enable_shared_from_this<StorePaymentQueue> {
public:
    // The store is looked up once; a store added to the world later is never observed.
    StorePaymentQueue() : store_(platform::find<platform::Store>()) {}

    void addTransactionObserver(std::weak_ptr<APMAnalytics> observer) override {
        auto& store = store_;
        if (!store) return;
        // weak_from_this needs this queue to be owned by a shared_ptr, and the bridge keeps only a
        // weak link back to it.
        auto bridge = std::make_shared<Bridge>(observer, weak_from_this());
        {
            std::lock_guard lock(mutex_);
            // The queue holds the strong reference to each bridge; adding the same front end twice
            // gives two bridges.
            bridges_.push_back(bridge);
        }
        store->addTransactionObserver(bridge);
    }

    void removeTransactionObserver(const APMAnalytics* observer) override {
        // Matching bridges are collected under the lock and unregistered from the store only after
        // it is released, so store calls never run while the mutex is held. Every bridge of that
        // front end is removed.
        std::vector<std::shared_ptr<Bridge>> removed;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(bridges_, [&](const std::shared_ptr<Bridge>& bridge) {
                if (bridge->observer != observer) return false;
                removed.push_back(bridge);
                return true;
            });
        }
        for (const auto& bridge : removed)
            if (store_) store_->removeTransactionObserver(bridge.get());
    }

private:
    // Hands the store's transactions to one front end.
    struct Bridge final : platform::StoreTransactionObserver {
        Bridge(std::weak_ptr<APMAnalytics> analytics, std::weak_ptr<StorePaymentQueue> queue)
            : analytics(analytics), observer(analytics.lock().get()), queue(std::move(queue)) {}

        void updatedTransactions(const std::vector<platform::StoreTransaction>& transactions) override {
            auto front = analytics.lock();
            auto paymentQueue = queue.lock();
            // If either the front end or the queue is gone, the transactions are dropped.
            if (!front || !paymentQueue) return;
            front->paymentQueue(paymentQueue, transactions);
        }

        std::weak_ptr<APMAnalytics> analytics;
        // Only compared, to find the bridge again when the observer leaves.
        const APMAnalytics* observer;
        std::weak_ptr<StorePaymentQueue> queue;
    };

    std::shared_ptr<platform::Store> store_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Bridge>> bridges_;
};

using Seam = APMEngineSeam<APMPaymentQueue, StorePaymentQueue>;

}  // namespace

std::shared_ptr<APMPaymentQueue> APMPaymentQueue::defaultQueue() { return Seam::current(); }

void APMPaymentQueue::install(std::shared_ptr<APMPaymentQueue> queue) { Seam::install(std::move(queue)); }
