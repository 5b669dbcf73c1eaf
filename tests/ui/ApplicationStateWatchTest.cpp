#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QGuiApplication>

#include "runtime/Application.h"
#include "runtime/Runtime.h"
#include "support/TestRuntime.h"
#include "ui/ApplicationStateWatch.h"

namespace {

class ApplicationStateWatchTest : public testsupport::VirtualRuntimeTest {
protected:
    void SetUp() override {
        for (const char* name : {rt::app::kDidBecomeActive, rt::app::kWillResignActive}) {
            tokens_.push_back(runtime().notificationCenter().addObserver(
                name, [this](const rt::Notification& notification) { posted_.push_back(notification.name); }));
        }
        installApplicationStateWatch();
    }
    void TearDown() override { removeApplicationStateWatch(); }
    std::vector<std::string> posted_;
    std::vector<rt::ObserverToken> tokens_;
};

TEST_F(ApplicationStateWatchTest, EachChangeOfFocusIsPostedOnceAfterTheLaunchsActivation) {
    // The launch has posted the activation already: active again is no news.
    applicationStateDidChange(Qt::ApplicationActive);
    applicationStateDidChange(Qt::ApplicationInactive);
    // Hidden after inactive is still not active.
    applicationStateDidChange(Qt::ApplicationHidden);
    applicationStateDidChange(Qt::ApplicationActive);
    applicationStateDidChange(Qt::ApplicationSuspended);
    drain();
    EXPECT_EQ(posted_, (std::vector<std::string>{rt::app::kWillResignActive, rt::app::kDidBecomeActive,
                                                 rt::app::kWillResignActive}));
}

}  // namespace
