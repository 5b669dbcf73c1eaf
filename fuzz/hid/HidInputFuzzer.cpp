// Arbitrary bytes from the glasses: cut into 64-byte input reports and fed to
// the link's input path, and handed as a payload to every message type.
// A random mutation almost never keeps a frame's CRC right, so a frame whose
// stored CRC is 0 gets the CRC it should have: mutations of such frames reach
// the parsers, while frames with any other CRC still exercise the check.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hid/QXHIDDispatcher.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDPackage.h"
#include "hid/QXGlassServices.h"
#include "platform/CrashReporter.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/sim/SystemInfoSimulated.h"
#include "platform/sim/SystemLogRecorder.h"
#include "services/AnalyticsEvents.h"
#include "services/ConnectedGlassInfo.h"
#include "services/MainWindowToast.h"
#include "platform/SystemLog.h"
#include "platform/sim/HidSimulatedGlasses.h"
#include "runtime/Runtime.h"

namespace {

class QuietLog final : public platform::SystemLog {
public:
    bool isEnabled(platform::LogType) const override { return false; }
    void write(platform::LogType, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh runtime per input: no state, and no log buffer, carries over.
    auto runtime = rt::Runtime::createVirtual();
    platform::install<platform::SystemLog>(std::make_shared<QuietLog>());
    platform::install<platform::CrashReporter>(std::make_shared<platform::CrashReporterRecorder>());
    platform::install<platform::SystemInfo>(std::make_shared<platform::SimulatedSystemInfo>());
    platform::install<ConnectedGlassInfo>(std::make_shared<StoredGlassInfo>());
    platform::install<QXGlassServices>(std::make_shared<NoGlassServices>());
    platform::install<AnalyticsEvents>(std::make_shared<DroppingAnalyticsEvents>());
    platform::install<MainWindowToast>(std::make_shared<NoMainWindowToast>());
    platform::SimulatedGlasses::Configuration unplugged;
    unplugged.pluggedIn = false;
    platform::install<platform::HidService>(std::make_shared<platform::SimulatedGlasses>(unplugged));
    auto manager = QXHIDManager::shared();

    for (std::size_t offset = 0; offset < size; offset += QXHIDPackage::kFrameSize) {
        const std::size_t count = std::min(QXHIDPackage::kFrameSize, size - offset);
        std::vector<std::uint8_t> report(data + offset, data + offset + count);
        if (count == QXHIDPackage::kFrameSize && report[2] == 0 && report[3] == 0) {
            const std::size_t length = report[4] | (report[5] << 8);
            const std::uint16_t crc = crc16(report.data() + 4, report.size() - 4, length + 2);
            report[2] = static_cast<std::uint8_t>(crc);
            report[3] = static_cast<std::uint8_t>(crc >> 8);
        }
        manager->receiveReport(std::move(report));
    }
    runtime->advance(0.5);

    // Every parser sees the first bytes as its payload, at every length the
    // frame's length field can give.
    const std::size_t payloadSize = std::min(size, QXHIDPackage::kPayloadSize);
    std::vector<std::uint8_t> payload(data, data + payloadSize);
    for (const auto& entry : messageRegistry()) {
        auto package = QXHIDPackage::outgoing(rawValue(entry.type), {}, 0);
        package.payload = payload;
        if (auto message = entry.make(package)) message->didReceived();
    }
    runtime->advance(0.5);
    return 0;
}
