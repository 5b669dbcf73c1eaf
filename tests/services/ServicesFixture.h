#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "services/AnalyticsEvents.h"
#include "support/AnalyticsRecorder.h"
#include "support/TestWorld.h"

namespace testsupport {


// A virtual runtime with the simulated machine and recorders in place of the
// system log, the crash reporter and the analytics interface.
class ServicesTest : public WorldTest {
protected:
    ServicesTest() {
        platform::install<platform::SystemInfo>(systemInfo);
        platform::install<platform::SystemLog>(systemLog);
        platform::install<platform::CrashReporter>(crashReporter);
        platform::install<AnalyticsEvents>(analytics);
    }

    std::shared_ptr<platform::SimulatedSystemInfo> systemInfo = std::make_shared<platform::SimulatedSystemInfo>();
    std::shared_ptr<platform::SystemLogRecorder> systemLog = std::make_shared<platform::SystemLogRecorder>();
    std::shared_ptr<platform::CrashReporterRecorder> crashReporter = std::make_shared<platform::CrashReporterRecorder>();
    std::shared_ptr<AnalyticsRecorder> analytics = std::make_shared<AnalyticsRecorder>();
};

}  // namespace testsupport
