#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/DisplayServer.h"
#include "runtime/Queue.h"
#include "runtime/Timer.h"

// Calls a closure at every refresh of the active displays, on a thread of
// the link's own (the closure must be safe there). The refresh rate is the
// highest one of the online displays' current modes, read from the display
// server given. Released, it stops.
class QXDisplayLink {
public:
    QXDisplayLink(std::shared_ptr<platform::DisplayServer> displays, std::function<void()> callback);
    ~QXDisplayLink();
    QXDisplayLink(const QXDisplayLink&) = delete;
    QXDisplayLink& operator=(const QXDisplayLink&) = delete;

    // Prints "Failed to create CVDisplayLink" when there is no active display.
    void start();
    bool isRunning() const { return displayLink != nullptr; }
    double refreshInterval() const { return interval_; }

    // The tick with this link as context: -6660 without one, else 0.
    static int outputCallback(const void* context);
    static constexpr int kDisplayLinkError = -6660;
    // Used when the displays report no rate.
    static constexpr double kDefaultRefreshRate = 60.0;

    std::shared_ptr<rt::Timer> displayLink;
    std::function<void()> callback;

private:
    // What a tick needs; the tick holds it, so a link released during a tick
    // is not waited for.
    struct Context {
        std::mutex mutex;
        std::shared_ptr<const std::function<void()>> callback;
    };
    std::shared_ptr<platform::DisplayServer> displays_;
    std::shared_ptr<Context> context_ = std::make_shared<Context>();
    double interval_ = 1.0 / kDefaultRefreshRate;
};
