#pragma once

#include <optional>
#include <string>

namespace platform {

// The platform's ad-services framework as the search-ads attribution uses
// it: an attribution token for this installation, and the address the
// token is posted to. On a machine without the framework (or with one too
// old to hand out tokens) isAvailable() is false and nothing else is asked.
class AdServices {
public:
    // A token or why there is none.
    struct TokenResult {
        std::optional<std::string> token;
        std::optional<std::string> error;
    };

    virtual ~AdServices() = default;

    virtual bool isAvailable() const = 0;
    virtual TokenResult attributionToken() = 0;
    // The full address of the attribution endpoint, ending in "/api/v1/".
    virtual std::string attributionEndpoint() const = 0;
};

}  // namespace platform
