/*
 * Turns the compact test notation into runtime statement trees and turns runtime values back into
 * short readable text. The Parser reads a string_view with one cursor, at_, which moves forward
 * only. program() reads items until the text runs out, and item() picks a branch from the next
 * character: '(' parses a statement recursively, '"' reads a string, and anything else is a
 * literal token. Any malformed input goes through fail(), which aborts the process. describeInto
 * appends to a single output string, recursing into arrays, maps and return payloads, and cuts off
 * deep nesting.
 */
#include "ScriptNotation.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "analytics/script/APMPArrayValue.h"
#include "analytics/script/APMPBooleanValue.h"
#include "analytics/script/APMPControlValue.h"
#include "analytics/script/APMPFunctionValue.h"
#include "analytics/script/APMPMapValue.h"
#include "analytics/script/APMPNumberValue.h"
#include "analytics/script/APMPStatementValue.h"
#include "analytics/script/APMPStringValue.h"
#include "analytics/script/APMPText.h"

namespace scripttest {

namespace {

class Parser {
public:
    // Only a view is stored, so the text passed in must outlive the parser.
    explicit Parser(std::string_view text) : text_(text) {}

    // Empty or all-space text gives an empty list. For example, "1 (0)" gives Number 1 followed by
    // a statement with op "0" and no arguments.
    APMPValueList program() {
        APMPValueList items;
        skipSpace();
        while (at_ < text_.size()) {
            items.push_back(item());
            skipSpace();
        }
        return items;
    }

private:
    // Prints the reason, the cursor offset and the whole input, then aborts instead of throwing,
    // so one bad notation ends the whole test binary.
    [[noreturn]] void fail(const char* what) {
        std::fprintf(stderr, "bad script notation (%s) at %zu: %.*s\n", what, at_, static_cast<int>(text_.size()),
                     text_.data());
        std::abort();
    }

    void skipSpace() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }

    // Stops at whitespace, a parenthesis or a quote, so `ab"c` splits into a token and a string. A
    // zero-length token fails, as with "( )" or a stray ')' where an item should start.
    std::string token() {
        const std::size_t start = at_;
        while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) && text_[at_] != '(' &&
               text_[at_] != ')' && text_[at_] != '"') {
            ++at_;
        }
        if (start == at_) fail("empty token");
        return std::string(text_.substr(start, at_ - start));
    }

    APMPValueRef item() {
        skipSpace();
        if (at_ >= text_.size()) fail("unexpected end");
        const char c = text_[at_];
        // The operator must be a bare token right after '('. For example, (15 1 "a") gives op "15"
        // with arguments [1, "a"].
        if (c == '(') {
            ++at_;
            skipSpace();
            std::string op = token();
            APMPValueList arguments;
            skipSpace();
            // Arguments are read until ')'; reaching the end of the text first is reported as a
            // missing ')'.
            while (at_ < text_.size() && text_[at_] != ')') {
                arguments.push_back(item());
                skipSpace();
            }
            if (at_ >= text_.size()) fail("missing )");
            ++at_;
            return makeRef<APMPStatementValue>(APMPUTF16FromUTF8(op), std::move(arguments));
        }
        if (c == '"') {
            ++at_;
            std::string text;
            while (at_ < text_.size() && text_[at_] != '"') {
                if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
                text += text_[at_++];
            }
            if (at_ >= text_.size()) fail("missing closing quote");
            ++at_;
            return APMPString(APMPUTF16FromUTF8(text));
        }
        std::string word = token();
        if (word == "true") return APMPBooleanValue::booleanValueWithBool(true);
        if (word == "false") return APMPBooleanValue::booleanValueWithBool(false);
        if (word == "#nan") return APMPNumber(NAN);
        if (word == "#inf") return APMPNumber(INFINITY);
        if (word == "-#inf") return APMPNumber(-INFINITY);
        // strtod must use up the whole word. "12x" leaves end on 'x' and fails, while "-1.5" and
        // "1e21" are fully read.
        char* end = nullptr;
        const double number = std::strtod(word.c_str(), &end);
        if (*end != '\0') fail("not a literal");
        return APMPNumber(number);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

void describeInto(std::string& out, const APMPRuntimeValue& value, int depth) {
    // The top value is at depth 0, so anything nested more than eight levels deep prints as "..."
    // in its place.
    if (depth > 8) {
        out += "...";
        return;
    }
    // Conversion errors are discarded; only the text is wanted here.
    APMPErrorSlot ignored;
    switch (value.kind()) {
        case APMPValueKind::Plain: out += "<hole>"; return;
        case APMPValueKind::Undefined: out += "undefined"; return;
        case APMPValueKind::Null: out += "null"; return;
        case APMPValueKind::Boolean:
        // Booleans and numbers use the runtime's own string conversion, so the output matches what
        // the runtime prints.
        case APMPValueKind::Number: out += APMPUTF8FromUTF16(value.stringValueOrError(ignored)); return;
        case APMPValueKind::String:
            out += '"' + APMPUTF8FromUTF16(static_cast<const APMPStringValue&>(value).value()) + '"';
            return;
        case APMPValueKind::Array: {
            out += '[';
            bool first = true;
            for (const APMPValueRef& slot : static_cast<const APMPArrayValue&>(value).slots()) {
                if (!first) out += ',';
                first = false;
                // Holes inside an array print as "_", while a hole reached as a value on its own
                // prints as "<hole>".
                if (APMPArrayValue::isHole(slot.get())) {
                    out += '_';
                } else {
                    describeInto(out, *slot, depth + 1);
                }
            }
            out += ']';
            return;
        }
        case APMPValueKind::Map: {
            out += '{';
            bool first = true;
            // Entries are printed in the order forEach visits them, each as name:value, and nested
            // values are described recursively.
            static_cast<const APMPMapValue&>(value).propertyMap().forEach(
                [&](const std::u16string& name, const APMPValueRef& entry) {
                    if (!first) out += ',';
                    first = false;
                    out += APMPUTF8FromUTF16(name) + ':';
                    describeInto(out, *entry, depth + 1);
                });
            out += '}';
            return;
        }
        case APMPValueKind::Function:
            out += "fn:" + APMPUTF8FromUTF16(static_cast<const APMPFunctionValue&>(value).functionName());
            return;
        case APMPValueKind::Statement:
            out += "<statement " + APMPUTF8FromUTF16(static_cast<const APMPStatementValue&>(value).functionName()) +
                   ">";
            return;
        case APMPValueKind::Control: {
            const auto& control = static_cast<const APMPControlValue&>(value);
            out += '<' + APMPUTF8FromUTF16(control.typeText());
            // Only a Return control prints its data, after a space; every other control prints
            // just its type text.
            if (control.type() == APMPControlValue::Type::Return) {
                out += ' ';
                describeInto(out, *control.data(), depth + 1);
            }
            out += '>';
            return;
        }
    }
}

}  // namespace

// Each call builds a fresh Parser, so no cursor state carries over between calls.
APMPValueList parse(std::string_view program) { return Parser(program).program(); }

std::string describe(const APMPRuntimeValue& value) {
    std::string out;
    describeInto(out, value, 0);
    return out;
}

}  // namespace scripttest
