#pragma once

#include <memory>
#include <optional>
#include <string>

#include "analytics/script/APMPError.h"

// Errors of the regular-expression engine: a pattern that does not compile,
// or a match stopped at its time limit. The code is the engine's own status
// code, so the reason survives the trip up through the script runtime.
inline constexpr const char* kAPMPRegularExpressionErrorDomain = "APMPRegularExpressionErrorDomain";

// Wall time one match may take. Programs come from the network and run for
// every logged event; a pattern that backtracks without end must not hold the
// worker queue.
inline constexpr double kAPMPRegularExpressionTimeLimit = 0.05;

// A compiled ICU regular expression, with default options or matching
// without regard to case. Each match is
// limited in time, measured with the real clock while the matcher runs; a
// long match also counts against the instruction allowance of the run in
// progress, and stops with error 18 when that is spent.
class APMPRegularExpression {
public:
    struct Match {
        std::size_t location = 0;  // UTF-16 units
        std::size_t length = 0;
    };

    // Null, with the engine's error, when the pattern does not compile.
    static std::unique_ptr<APMPRegularExpression> regularExpressionWithPattern(const std::u16string& pattern,
                                                                             APMPErrorSlot& error,
                                                                             bool caseInsensitive = false);
    ~APMPRegularExpression();

    // The first match in the whole text, or nullopt when there is none or the
    // match failed (the error says which).
    std::optional<Match> firstMatchInString(const std::u16string& text, APMPErrorSlot& error,
                                            double timeLimitSeconds = kAPMPRegularExpressionTimeLimit) const;

private:
    struct Compiled;
    explicit APMPRegularExpression(std::unique_ptr<Compiled> compiled);
    std::unique_ptr<Compiled> compiled_;
};
