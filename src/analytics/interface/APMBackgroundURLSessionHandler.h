#pragma once

#include <memory>
#include <string>

#include "runtime/Queue.h"

// The network client's handling of the events of a background URL session
// the system woke the app for. This platform's network client runs no
// background sessions, so the stand-in has nothing to wait for and calls the
// completion handler at once, which tells the caller that all events have
// been handled.
class APMBackgroundURLSessionHandler {
public:
    virtual ~APMBackgroundURLSessionHandler() = default;

    virtual void handleEventsForBackgroundURLSessionID(const std::string& identifier,
                                                       rt::Block completionHandler) = 0;

    // One per runtime: the installed handler, or the stand-in.
    static std::shared_ptr<APMBackgroundURLSessionHandler> current();
    static void install(std::shared_ptr<APMBackgroundURLSessionHandler> handler);
};
