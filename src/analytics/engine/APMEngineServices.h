#pragma once

#include <memory>

#include "analytics/configuration/APMConfigurationHost.h"
#include "analytics/foundation/APMEngineNames.h"
#include "analytics/storage/APMRecordRules.h"

class APMRemoteConfig;

// Everything the layers below the measurement engine ask of it, answered in
// one place: the name tables (foundation), the validator (stored records),
// the SDK's identity and consent state and the
// controller's state (configuration), and, for the engine's own parts, the
// shared controller's remote settings. The engine installs its
// implementation when it starts, and installing it answers for every layer
// below as well. Until then each layer sees its stand-in and the remote
// settings are the defaults.
class APMEngineServices : public APMEngineNames, public APMRecordRules, public APMConfigurationHost {
public:
    ~APMEngineServices() override = default;

    // The shared measurement controller's remote settings (the default
    // instance without a controller).
    virtual std::shared_ptr<APMRemoteConfig> remoteConfig() const = 0;

    // One per runtime; the installed services or, when none were, the
    // stand-in described above.
    static void install(std::shared_ptr<APMEngineServices> services);
    static std::shared_ptr<APMEngineServices> current();
};
