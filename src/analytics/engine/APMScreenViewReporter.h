#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/engine/APMScreen.h"
#include "analytics/foundation/APMValue.h"
#include "runtime/NotificationCenter.h"
#include "runtime/Value.h"

namespace rt {
class Queue;
}

// Tracks the app's current screen, turns the app's "screen_view" calls into
// the internal event "_vs", supplies the current screen's parameters the
// front end adds to other events, and listens to the app's activation and
// resignation on behalf of the session and ad-exposure reporters. The
// current screen is written only on the reporter's own queue; the flags are
// read from any thread.
class APMScreenViewReporter : public std::enable_shared_from_this<APMScreenViewReporter> {
public:
    static constexpr const char* kQueueLabel = "APMScreenViewReporter";

    APMScreenViewReporter();
    virtual ~APMScreenViewReporter();
    APMScreenViewReporter(const APMScreenViewReporter&) = delete;
    APMScreenViewReporter& operator=(const APMScreenViewReporter&) = delete;

    // One per runtime, made on first use and listening to the app's
    // lifecycle from then on.
    static std::shared_ptr<APMScreenViewReporter> sharedInstance();
    // Replaces the shared reporter (tests); nothing makes a fresh one.
    static void install(std::shared_ptr<APMScreenViewReporter> reporter);

    virtual bool isAppActive() const { return isAppActive_.load(); }
    bool appHasBeenInitialized() const { return appHasBeenInitialized_.load(); }
    // A "screen_view" call of the app, with its time in seconds since 1970.
    virtual void trackScreenWithParameters(const rt::Value::Dictionary& parameters, double timestamp);
    // "_si", "_sc", "_sn" of the current screen; empty when there is none or
    // the app has gone inactive after being active. Not to be called on the
    // reporter's queue.
    virtual rt::Value::Dictionary screenParameters() const;
    void getScreenName(std::optional<std::string>* name, std::optional<std::string>* screenClass) const;
    void setScreenName(const std::string& name, const std::string& screenClass);
    void postScreenDidChangeNotificationWithPreviousScreen(const std::optional<APMScreen>& previousScreen,
                                                           const std::optional<APMScreen>& newScreen);
    void logViewScreenEventWithPreviousScreen(const std::optional<APMScreen>& previousScreen,
                                              const std::optional<APMScreen>& newScreen,
                                              const APMParameters& parameters);
    std::int64_t incrementScreenInstanceID();

    void handleApplicationDidBecomeActive();
    void handleApplicationWillResignActive();
    void handleApplicationDidEnterBackground();

    std::atomic<bool> allowScreenParameters{true};
    std::atomic<bool> allowPostScreenDidChangeNotification{true};
    std::atomic<bool> allowScreenViewEvent{true};

protected:
    // Listens to the app's activation and resignation until destroyed.
    void observeApplicationNotifications();

private:
    // Runs the block on the reporter's queue and waits; inline when already there.
    void syncOnQueue(const std::function<void()>& block) const;

    std::optional<APMScreen> currentScreen_;
    std::optional<APMScreen> previousScreen_;
    std::atomic<bool> isAppActive_{false};
    std::atomic<bool> appHasBeenInitialized_{false};
    std::atomic<std::int64_t> currentScreenInstanceID_;
    std::shared_ptr<rt::Queue> queue_;
    std::vector<rt::ObserverToken> observers_;
};

// "_si" = the instance ID, "_sc" = the class name when valid, "_sn" = the
// name when valid.
APMParameters APMScreenParameters(const APMScreen& screen);
// "_pi" = the instance ID, "_pc" = the class name when non-empty and valid,
// "_pn" = the name when valid.
APMParameters APMPreviousScreenParameters(const APMScreen& screen);
