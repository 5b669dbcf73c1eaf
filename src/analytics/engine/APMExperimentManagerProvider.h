#pragma once

#include <memory>

class APMEManager;

// The process's one experiment manager, which the interface layer installs.
// Without one the remote configuration runs without experiments.
class APMExperimentManagerProvider {
public:
    // Nothing until a manager is installed.
    static std::shared_ptr<APMEManager> sharedInstance();
    static void install(std::shared_ptr<APMEManager> manager);
};
