#include "analytics/script/APMPRegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdint>

#include "analytics/script/APMPLimits.h"
#include "analytics/script/APMPScope.h"

struct APMPRegularExpression::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

void setEngineError(APMPErrorSlot& error, UErrorCode status) {
    if (!error) error = APMPError{kAPMPRegularExpressionErrorDomain, static_cast<int>(status)};
}

icu::UnicodeString unicodeString(const std::u16string& text) {
    // Read-only alias: the text outlives every use of the alias below.
    return icu::UnicodeString(false, reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()));
}

// Instructions a match is charged each time the matcher calls back (about
// every ten thousand of its steps, a tenth of a millisecond or so). Long
// matches thus spend the run's instruction allowance like any other work, so
// many matches just under the time limit cannot hold the queue for long.
constexpr std::int64_t kInstructionsPerMatcherCallback = 100;

struct MatchBudget {
    std::chrono::steady_clock::time_point deadline;
    APMPInstructionCounter* counter = nullptr;
    bool instructionsExhausted = false;
};

// Called by the matcher while it works; answering false stops the match.
UBool continueMatching(const void* context, int32_t) {
    auto* budget = static_cast<MatchBudget*>(const_cast<void*>(context));
    if (budget->counter) {
        // The steps are taken already: charged, then checked.
        budget->counter->charge(kInstructionsPerMatcherCallback);
        if (budget->counter->count >= kAPMPInstructionLimit) {
            budget->instructionsExhausted = true;
            return false;
        }
    }
    return std::chrono::steady_clock::now() < budget->deadline;
}

}  // namespace

APMPRegularExpression::APMPRegularExpression(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}

APMPRegularExpression::~APMPRegularExpression() = default;

std::unique_ptr<APMPRegularExpression> APMPRegularExpression::regularExpressionWithPattern(
    const std::u16string& pattern, APMPErrorSlot& error, bool caseInsensitive) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const uint32_t flags = caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(unicodeString(pattern), flags, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        setEngineError(error, U_FAILURE(status) ? status : U_REGEX_INTERNAL_ERROR);
        return nullptr;
    }
    auto holder = std::make_unique<Compiled>();
    holder->pattern = std::move(compiled);
    return std::unique_ptr<APMPRegularExpression>(new APMPRegularExpression(std::move(holder)));
}

std::optional<APMPRegularExpression::Match> APMPRegularExpression::firstMatchInString(const std::u16string& text,
                                                                                     APMPErrorSlot& error,
                                                                                     double timeLimitSeconds) const {
    const icu::UnicodeString subject = unicodeString(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
    if (U_FAILURE(status) || !matcher) {
        setEngineError(error, U_FAILURE(status) ? status : U_REGEX_INTERNAL_ERROR);
        return std::nullopt;
    }
    MatchBudget budget;
    budget.deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                              std::chrono::duration<double>(timeLimitSeconds));
    budget.counter = APMPInstructionCounter::current;
    matcher->setMatchCallback(continueMatching, &budget, status);
    if (U_FAILURE(status)) {
        setEngineError(error, status);
        return std::nullopt;
    }
    const bool found = matcher->find(0, status);
    if (budget.instructionsExhausted) {
        APMPSetError(error, kAPMPErrorInstructionLimit);
        return std::nullopt;
    }
    if (U_FAILURE(status)) {
        setEngineError(error, status);
        return std::nullopt;
    }
    if (!found) return std::nullopt;
    const int32_t start = matcher->start(status);
    const int32_t end = matcher->end(status);
    if (U_FAILURE(status) || start < 0 || end < start) {
        setEngineError(error, U_FAILURE(status) ? status : U_REGEX_INTERNAL_ERROR);
        return std::nullopt;
    }
    return Match{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
}
