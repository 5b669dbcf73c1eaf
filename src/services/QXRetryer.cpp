#include "services/QXRetryer.h"

#include "runtime/Runtime.h"
#include "services/QXLogger.h"

std::shared_ptr<QXRetryer> QXRetryer::make(std::function<void()> block, std::function<void()> failure) {
    return std::shared_ptr<QXRetryer>(new QXRetryer(std::move(block), std::move(failure)));
}

QXRetryer::QXRetryer(std::function<void()> block, std::function<void()> failure)
    : block_(std::move(block)), failure_(std::move(failure)) {}

void QXRetryer::start() {
    QXLogger::log(OSLogType::Debug, "QXRetryer: start(), " + std::string("49"));
    // The registration holds the retryer until it ends; with the
    // notification centre gone, so is the retryer.
    token_ = rt::Runtime::current().notificationCenter().addObserver(
        notificationName, [self = shared_from_this()](const rt::Notification&) { self->invalidate(); });
    startTimer();
}

void QXRetryer::startTimer() {
    std::weak_ptr<QXRetryer> weak = weak_from_this();
    rt::Runtime::current().main().async([weak] {
        auto self = weak.lock();
        // A reply that came before this turn has ended the retryer already;
        // a timer made now would tick for ever.
        if (!self || self->ended_) return;
        self->timer_ = rt::Timer::schedule(rt::Runtime::current().main(), self->interval, true, [weak](rt::Timer&) {
            if (auto retryer = weak.lock()) retryer->tick();
        });
    });
}

void QXRetryer::tick() {
    retryCount -= 1;
    if (retryCount < 1) {
        handleFailure();
        return;
    }
    QXLogger::log(OSLogType::Error, "QXRetryer: startTimer(), " + std::string("67") + ", Retrying " +
                                        std::to_string(limit - retryCount) + "/" + std::to_string(limit));
    if (block_) block_();
}

void QXRetryer::handleFailure() {
    QXLogger::log(OSLogType::Error, "QXRetryer: handleFailure(), " + std::string("75"));
    auto self = shared_from_this();  // invalidate() may drop the last owner
    invalidate();
    if (failure_) failure_();
}

void QXRetryer::invalidate() {
    QXLogger::log(OSLogType::Debug, "QXRetryer: invalidate(), " + std::string("83"));
    auto self = shared_from_this();  // removing the observer may drop the last owner
    ended_ = true;
    // Removed by hand: the observer's block holds this retryer, so the
    // registration would otherwise keep it for as long as the centre lives.
    // The block stays alive until its call returns: removing it from inside
    // that call is safe.
    token_.remove();
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}
