#pragma once

#include <memory>

class APMEManagerSeam;

// The process's one experiment manager, which the interface layer installs.
// Without one the remote configuration runs without experiments.
class APMExperimentManagerProvider {
public:
    // Nothing until a manager is installed.
    static std::shared_ptr<APMEManagerSeam> sharedInstance();
    static void install(std::shared_ptr<APMEManagerSeam> manager);
};
