// Answers of the maker's service reach three readers: the network client's
// envelope (a JSON object or an error), the firmware list and the start-up
// configuration. Arbitrary bytes must give a value or an error, never a
// crash, and a decoded release must survive its own round trip.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/CrashReporter.h"
#include "platform/HttpClient.h"
#include "platform/SystemInfo.h"
#include "platform/linux/LinuxBackends.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "platform/Platform.h"
#include "platform/SystemLog.h"
#include "runtime/Runtime.h"
#include "services/AnalyticsEvents.h"
#include "services/ConnectedGlassInfo.h"
#include "services/Dialogs.h"
#include "services/MainWindowToast.h"
#include "services/FirmwareList.h"
#include "services/QXAppManager.h"
#include "services/QXNetwork.h"

namespace {

// Answers every alert with a button chosen by the input, opens nothing.
class ScriptedDialogs final : public Dialogs {
public:
    std::size_t next = 0;
    std::optional<std::size_t> runModal(const Alert& alert) override {
        return alert.buttons.empty() ? 0 : next % alert.buttons.size();
    }
    void openURL(const std::string&) override {}
};

class QuietLog final : public platform::SystemLog {
public:
    bool isEnabled(platform::LogType) const override { return false; }
    void write(platform::LogType, const std::string&) override {}
};

struct World {
    std::unique_ptr<rt::Runtime> runtime = rt::Runtime::createVirtual();
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    World() {
        platform::install<Dialogs>(dialogs);
        platform::install<platform::SystemLog>(std::make_shared<QuietLog>());
        platform::install<platform::CrashReporter>(std::make_shared<platform::CrashReporterRecorder>());
        platform::install<platform::SystemInfo>(std::make_shared<platform::SimulatedSystemInfo>());
        platform::install<platform::HttpClient>(platform::makeHttpClientCurl());
        platform::install<ConnectedGlassInfo>(std::make_shared<StoredGlassInfo>());
        platform::install<AnalyticsEvents>(std::make_shared<DroppingAnalyticsEvents>());
        platform::install<MainWindowToast>(std::make_shared<NoMainWindowToast>());
    }
};

}  // namespace

// The start-up check prints each failure's text on standard output, as the
// program does; millions of such lines would slow the fuzzer to a crawl.
// libFuzzer reports on standard error, which stays.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World world;
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    platform::HttpResult result;
    result.response = platform::HttpResponse{"https://service.example/api", 200, {}};
    result.data.assign(data, data + size);
    const QXResponse response = QXNetwork::makeResponse(std::nullopt, result);
    // Success means an empty body or a JSON object, and nothing else.
    if (const auto* value = response.result.value()) {
        if (*value ? !(*value)->asDictionary() : size != 0) __builtin_trap();
    } else if (size == 0) {
        __builtin_trap();
    }

    if (auto list = FirmwareList::decode(body)) {
        for (const auto& firmware : list->data) {
            auto again = Firmware::decode(firmware.encode());
            if (!again || !(*again == firmware)) __builtin_trap();
        }
    }

    world.dialogs->next = size;
    QXAppManager::shared()->handleAppStartConfig(response, size % 2 == 0);
    world.runtime->runUntilIdle();
    return 0;
}
