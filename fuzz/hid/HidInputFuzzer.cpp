// Arbitrary bytes from the glasses: cut into 64-byte input reports and fed to
// the link's input path, and handed as a payload to every message type.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hid/QXHIDDispatcher.h"
#include "hid/QXHIDManager.h"
#include "hid/QXHIDPackage.h"
#include "platform/Platform.h"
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
    platform::SimulatedGlasses::Configuration unplugged;
    unplugged.pluggedIn = false;
    platform::install<platform::HidService>(std::make_shared<platform::SimulatedGlasses>(unplugged));
    auto manager = QXHIDManager::shared();

    for (std::size_t offset = 0; offset < size; offset += QXHIDPackage::kFrameSize) {
        const std::size_t count = std::min(QXHIDPackage::kFrameSize, size - offset);
        manager->receiveReport(std::vector<std::uint8_t>(data + offset, data + offset + count));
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
