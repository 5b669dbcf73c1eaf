#include "support/TestWorld.h"

#include "capture/StereoPairView.h"
#include "display/DisplayShell.h"
#include "hid/QXGlassServices.h"
#include "platform/CrashReporter.h"
#include "platform/HttpClient.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/sim/SystemLogRecorder.h"
#include "services/AnalyticsEvents.h"
#include "services/ConnectedGlassInfo.h"
#include "services/Dialogs.h"
#include "services/MainWindowToast.h"

namespace testsupport {

template <class Service>
void TestWorld::install(std::shared_ptr<Service> service) {
    platform::install<Service>(std::move(service));
    undo_.push_back([] { platform::install<Service>(nullptr); });
}

TestWorld::TestWorld() {
    auto& in = *this;
    in.install<platform::SystemLog>(std::make_shared<platform::SystemLogRecorder>());
    in.install<platform::CrashReporter>(std::make_shared<platform::CrashReporterRecorder>());
    in.install<platform::SystemInfo>(platform::makeSystemInfoLinux());
    in.install<platform::HttpClient>(platform::makeHttpClientCurl());
    in.install<AnalyticsEvents>(std::make_shared<DroppingAnalyticsEvents>());
    in.install<Dialogs>(std::make_shared<NoDialogs>());
    in.install<MainWindowToast>(std::make_shared<NoMainWindowToast>());
    in.install<ConnectedGlassInfo>(std::make_shared<StoredGlassInfo>());
    in.install<QXGlassServices>(std::make_shared<NoGlassServices>());
    in.install<DisplayShell>(std::make_shared<DisplayShellRecorder>());
    in.install<StereoPairViewFactory>(std::make_shared<DetachedStereoPairViewFactory>());
}

TestWorld::~TestWorld() {
    while (!undo_.empty()) {
        undo_.back()();
        undo_.pop_back();
    }
}

}  // namespace testsupport
