#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace testsupport {

// Sets TZ (or, with none, removes it) while it lives, then puts back what
// was there. Setting it leaves the C library's zone alone: the code under
// test re-reads the zone itself, and a test that called tzset for it would
// not show that. Putting it back re-reads it, for code that does not.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        set(zone);
    }
    ~ScopedTimeZone() {
        set(saved_ ? saved_->c_str() : nullptr);
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static void set(const char* zone) {
        if (zone)
            ::setenv("TZ", zone, 1);
        else
            ::unsetenv("TZ");
    }

    std::optional<std::string> saved_;
};

}  // namespace testsupport
