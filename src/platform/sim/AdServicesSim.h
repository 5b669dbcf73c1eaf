#pragma once

#include "platform/sim/Backend.h"

#include <deque>
#include <mutex>
#include <string>

#include "platform/AdServices.h"

namespace platform {

// Ad services a test scripts: whether the framework is there, the tokens
// (or errors) handed out in turn, and the endpoint (a loopback server's).
// With nothing scripted a token request answers an error.
class AdServicesSim final : public AdServices {
public:
    void setAvailable(bool available);
    void setEndpoint(std::string endpoint);
    void queueToken(std::string token);
    void queueError(std::string error);
    int tokenRequests() const;

    bool isAvailable() const override;
    TokenResult attributionToken() override;
    std::string attributionEndpoint() const override;

private:
    mutable std::mutex mutex_;
    bool available_ = true;
    std::string endpoint_;
    std::deque<TokenResult> answers_;
    int tokenRequests_ = 0;
};

}  // namespace platform
