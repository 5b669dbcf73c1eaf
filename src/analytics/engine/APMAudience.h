#pragma once

#include <functional>
#include <memory>

class APMDatabase;

// Audience evaluation over the measurement database. The controller makes
// one when its components start; the evaluation itself is installed by the
// audience work of the engine. Until then the object evaluates nothing.
class APMAudience {
public:
    virtual ~APMAudience() = default;

    // Nothing when no audience object can be made.
    static std::shared_ptr<APMAudience> initWithDatabase(std::shared_ptr<APMDatabase> database);
    using Factory = std::function<std::shared_ptr<APMAudience>(std::shared_ptr<APMDatabase>)>;
    static void installFactory(Factory factory);
};
