/*
 * Turns a dictionary into a percent-encoded "key=value&..." query and parses such a query back
 * into a map of strings. Encoding keeps alphanumerics and a fixed set of punctuation as they are
 * and writes every other byte as an upper-case %XX escape. Values are first flattened to text
 * according to their type. Parsing splits at every "&" and unescapes each side of the first "=".
 */
#include "analytics/foundation/APMDictionaryQuery.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "analytics/foundation/APMStringBit.h"

namespace {

// The characters a query component may carry as they are: the unreserved
// ones and the sub-delimiters a query allows, less "&", "=" and "+".
bool isAllowed(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '!': case '$': case '\'': case '(': case ')':
        case '*': case ',': case ';': case ':': case '@': case '/': case '?':
            return true;
        default:
            return false;
    }
}

std::string percentEncoded(const std::string& text) {
    std::string out;
    char escape[4];
    for (unsigned char c : text) {
        if (isAllowed(c)) {
            out += static_cast<char>(c);
        } else {
            // Each byte becomes three characters, including each byte of a multi-byte UTF-8
            // character: a space is "%20" and "&" is "%26".
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

std::string textOf(const rt::Value& value) {
    switch (value.type()) {
        case rt::Value::Type::String: return *value.asString();
        case rt::Value::Type::Int: return std::to_string(*value.asInt());
        // Booleans print as "1" or "0", null as "<null>", and any other kind falls back to its
        // JSON text.
        case rt::Value::Type::Bool: return *value.asBool() ? "1" : "0";
        case rt::Value::Type::Double: {
            char buffer[64];
            // %.15g drops trailing zeros: 2.5 prints "2.5" and 3.0 prints "3".
            std::snprintf(buffer, sizeof buffer, "%.15g", *value.asDouble());
            return buffer;
        }
        case rt::Value::Type::Null: return "<null>";
        default: return value.toJSON();
    }
}

}  // namespace

std::string apm_queryString(const rt::Value::Dictionary& dictionary) {
    std::string query;
    for (const auto& [key, value] : dictionary) {
        if (!query.empty()) query += "&";
        query += percentEncoded(key) + "=" + percentEncoded(textOf(value));
    }
    return query;
}

std::map<std::string, std::string> apm_dictionaryWithHttpArgumentsString(const std::string& arguments) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t amp = arguments.find('&', start);
        // Empty parts are kept here, so "a=1&&b" yields "a=1", "" and "b"; the loop below skips
        // the empty one.
        parts.push_back(arguments.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    std::map<std::string, std::string> dictionary;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        const std::string& part = *it;
        if (part.empty()) continue;
        const std::size_t equals = part.find('=');
        if (equals == std::string::npos) {
            // Text that fails to unescape becomes the empty string instead of dropping the part.
            dictionary[apm_stringByUnescapingFromURLArgument(part).value_or("")] = "";
            continue;
        }
        const std::string key = apm_stringByUnescapingFromURLArgument(part.substr(0, equals)).value_or("");
        dictionary[key] = apm_stringByUnescapingFromURLArgument(part.substr(equals + 1)).value_or("");
    }
    return dictionary;
}
