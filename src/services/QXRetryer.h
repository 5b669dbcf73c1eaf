#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/NotificationCenter.h"
#include "runtime/Timer.h"

// Repeats a block on a main-queue timer until a named notification arrives
// or the ticks run out, then calls the optional failure closure. The users
// assign limit 5, retryCount 5, the reply's notification name and 0.5 s.
// The observer keeps the retryer alive until it ends; callers need not hold it.
class QXRetryer : public std::enable_shared_from_this<QXRetryer> {
public:
    static std::shared_ptr<QXRetryer> make(std::function<void()> block, std::function<void()> failure = nullptr);

    int limit = 0;
    int retryCount = 0;
    double interval = 0;
    std::string notificationName;

    void start();
    void invalidate();
    bool isEnded() const { return ended_; }

private:
    QXRetryer(std::function<void()> block, std::function<void()> failure);
    void startTimer();
    void handleFailure();
    void tick();

    std::function<void()> block_;
    std::function<void()> failure_;
    std::shared_ptr<rt::Timer> timer_;
    rt::ObserverToken token_;
    bool ended_ = false;
};
