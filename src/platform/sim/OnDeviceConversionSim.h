#pragma once

#include "platform/sim/Backend.h"

#include <mutex>
#include <set>
#include <utility>

#include "platform/OnDeviceConversion.h"

namespace platform {

// An on-device conversion library a test scripts. Its clients ask the
// data-set endpoint (a loopback server's, by default) with the identifier
// in the query and read the answer's text as the match.
class OnDeviceConversionSim final : public OnDeviceConversion {
public:
    struct MadeClient {
        ConversionInput input;
        rt::Value identifier;
        std::string appID;
        std::optional<std::int32_t> prefixBitLength;
    };

    OnDeviceConversionSim();

    void setLinked(bool linked);
    void setInitializer(ConversionInput input, bool withPrefixBitLength, bool present);
    // The query address of the clients made from now on; none makes clients
    // that cannot build one.
    void setEndpoint(std::optional<std::string> endpoint);
    void setDebugKey(std::optional<std::string> key);
    std::vector<MadeClient> madeClients() const;

    bool isLinked() const override;
    bool hasInitializer(ConversionInput input, bool withPrefixBitLength) const override;
    std::shared_ptr<OnDeviceConversionClient> makeClient(ConversionInput input, const rt::Value& identifier,
                                                         const std::string& appID,
                                                         std::optional<std::int32_t> prefixBitLength) override;

private:
    mutable std::mutex mutex_;
    bool linked_ = true;
    std::set<std::pair<ConversionInput, bool>> initializers_;
    std::optional<std::string> endpoint_;
    std::optional<std::string> debugKey_;
    std::vector<MadeClient> made_;
};

}  // namespace platform
