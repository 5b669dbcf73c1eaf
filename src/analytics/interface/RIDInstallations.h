#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analytics/foundation/APMError.h"

// Posted (no object, no user info) when the installation ID changes.
inline constexpr const char* RIDInstallationIDDidChangeNotification = "RIDInstallationIDDidChangeNotification";

// The host framework's installations service, as the public interface uses
// it: the installation ID of this copy of the app, delivered to a completion
// with an error when there is none. One per runtime; until another is
// installed, a RIDLocalInstallations.
class RIDInstallations {
public:
    using Completion = std::function<void(std::optional<std::string> installationID, std::optional<APMError> error)>;

    virtual ~RIDInstallations() = default;
    // The completion runs later, on a global queue.
    virtual void installationIDWithCompletion(Completion completion) = 0;

    static std::shared_ptr<RIDInstallations> installations();
    static void install(std::shared_ptr<RIDInstallations> installations);
};

// The installations service of this platform: an ID of 22 URL-safe base-64
// characters made from the secure random source the first time it is asked
// for and kept in the user-defaults suite kSuiteName under kIDKey.
class RIDLocalInstallations final : public RIDInstallations {
public:
    static constexpr const char* kSuiteName = "com.rureri.installations";
    static constexpr const char* kIDKey = "installation_id";
    static constexpr std::size_t kIDLength = 22;

    void installationIDWithCompletion(Completion completion) override;
};
