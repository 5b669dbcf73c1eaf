#include "analytics/script/APMPRegularExpression.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdint>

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

struct Deadline {
    std::chrono::steady_clock::time_point at;
};

// Called by the matcher while it works; answering false stops the match.
UBool checkDeadline(const void* context, int32_t) {
    const auto* deadline = static_cast<const Deadline*>(context);
    return std::chrono::steady_clock::now() < deadline->at;
}

}  // namespace

APMPRegularExpression::APMPRegularExpression(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}

APMPRegularExpression::~APMPRegularExpression() = default;

std::unique_ptr<APMPRegularExpression> APMPRegularExpression::regularExpressionWithPattern(
    const std::u16string& pattern, APMPErrorSlot& error) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(unicodeString(pattern), 0, parseError, status));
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
    const Deadline deadline{std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(timeLimitSeconds))};
    matcher->setMatchCallback(checkDeadline, &deadline, status);
    if (U_FAILURE(status)) {
        setEngineError(error, status);
        return std::nullopt;
    }
    const bool found = matcher->find(0, status);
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
