#include "platform/OnDeviceConversion.h"

#include "platform/linux/LinuxBackends.h"

namespace platform {

namespace {

// The on-device conversion library is not available on Linux.
class OnDeviceConversionLinux final : public OnDeviceConversion {
public:
    bool isLinked() const override { return false; }
    bool hasInitializer(ConversionInput, bool) const override { return false; }
    std::shared_ptr<OnDeviceConversionClient> makeClient(ConversionInput, const rt::Value&, const std::string&,
                                                         std::optional<std::int32_t>) override {
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<OnDeviceConversion> makeOnDeviceConversionLinux() { return std::make_shared<OnDeviceConversionLinux>(); }

}  // namespace platform
