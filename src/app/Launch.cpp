#include "app/Launch.h"

#include "runtime/Application.h"
#include "services/Bundle.h"
#include "services/QXLogger.h"

namespace app {

void launch(rt::Runtime& runtime, const LaunchOptions& options) {
    runtime.main().async([&runtime, options] {
        QXLogger::log(OSLogType::Info, std::string("Stereovane ") + Bundle::infoValue("CFBundleShortVersionString").value_or("") +
                                           " launched" + (options.simulate ? " (simulated devices)" : ""));
        runtime.notificationCenter().post(rt::app::kDidFinishLaunching);
        runtime.notificationCenter().post(rt::app::kDidBecomeActive);
    });
}

void shutdown(rt::Runtime&) {}

}  // namespace app
