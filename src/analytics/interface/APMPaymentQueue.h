#pragma once

#include <memory>


class APMAnalytics;

// The platform's default payment queue, as far as the front end uses it: it
// keeps the front end as an observer of the store's transactions. Without a store in the world there is
// nothing to observe.
class APMPaymentQueue {
public:
    virtual ~APMPaymentQueue() = default;

    virtual void addTransactionObserver(std::weak_ptr<APMAnalytics> observer) = 0;
    virtual void removeTransactionObserver(const APMAnalytics* observer) = 0;

    // One per runtime: the installed queue, or the one over the world's store.
    static std::shared_ptr<APMPaymentQueue> defaultQueue();
    static void install(std::shared_ptr<APMPaymentQueue> queue);
};
