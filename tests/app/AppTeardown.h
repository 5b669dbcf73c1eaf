#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <functional>
#include <memory>

#include "app/AppDelegate.h"
#include "capture/QXPipeLineManager.h"
#include "ui/shortcuts/MenuKeyWatch.h"

namespace apptest {

// The program's end as a test drives it: the delegate goes first, then the
// windows it left for deletion, the pipeline and the menu key watch; half a
// virtual second runs what their going queued, and what that left for
// deletion goes too. The world goes after, in the caller.
inline void endDelegate(std::shared_ptr<AppDelegate>& delegate, const std::function<void(double)>& advance) {
    delegate.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QXPipeLineManager::shared()->tearDown();
    removeMenuKeyWatch();
    advance(0.5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace apptest
