#pragma once

#include <functional>
#include <memory>
#include <vector>

class APMDatabase;
class APMPBAudience;

// Audience evaluation over the measurement database. The controller makes
// one when its components start; the evaluation itself is installed by the
// audience work of the engine. Until then the object evaluates nothing.
class APMAudience {
public:
    virtual ~APMAudience() = default;

    // Replaces the stored audience definitions with those of a new
    // configuration; NO when they could not be stored. The object that
    // evaluates nothing stores nothing and answers YES.
    virtual bool updateAudiences(const std::vector<std::shared_ptr<APMPBAudience>>& audiences) {
        (void)audiences;
        return true;
    }

    // Nothing when no audience object can be made.
    static std::shared_ptr<APMAudience> initWithDatabase(std::shared_ptr<APMDatabase> database);
    using Factory = std::function<std::shared_ptr<APMAudience>(std::shared_ptr<APMDatabase>)>;
    static void installFactory(Factory factory);
};
