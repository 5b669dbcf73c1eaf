#pragma once

#include <memory>

class APMAnalytics;

// The platform's default payment queue, as far as the front end uses it: it
// keeps the front end as an observer of purchase transactions. There is no
// store on this platform, so the stand-in keeps nobody and reports nothing;
// the purchase work installs a real queue.
class APMPaymentQueue {
public:
    virtual ~APMPaymentQueue() = default;

    virtual void addTransactionObserver(std::weak_ptr<APMAnalytics> observer) = 0;
    virtual void removeTransactionObserver(const APMAnalytics* observer) = 0;

    // One per runtime: the installed queue, or the stand-in.
    static std::shared_ptr<APMPaymentQueue> defaultQueue();
    static void install(std::shared_ptr<APMPaymentQueue> queue);
};
