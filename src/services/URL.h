#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An address as the service layer handles it: parsed strictly (no blanks,
// no control or non-ASCII characters, well-formed percent escapes), kept as
// the text it was made from, with its parts readable.
class URL {
public:
    // None for text that is no URL reference (the empty text included).
    static std::optional<URL> parse(std::string_view text);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lower case; empty for a relative reference
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }
    // The path with its percent escapes decoded, without the query.
    std::string path() const;
    // The query as written (escapes kept); none when the text has no "?".
    const std::optional<std::string>& query() const { return query_; }

    // True for an absolute http or https address with a host: the only kind
    // the application fetches or opens.
    bool isWebAddress() const;

    // The path component appended with exactly one "/" between.
    URL appendingPathComponent(std::string_view component) const;

    using QueryItem = std::pair<std::string, std::optional<std::string>>;
    // The query's items, names and values decoded, in order.
    std::vector<QueryItem> queryItems() const;
    // The existing items followed by the given ones (in key order), escaped.
    URL appendingQueryItems(const std::map<std::string, std::string>& items) const;
    // The value of the first item with this name; none without a query, an
    // item of that name, or a value.
    std::optional<std::string> queryValue(std::string_view name) const;

private:
    void rebuild();

    std::string text_;
    std::string scheme_;
    std::optional<std::string> authority_;  // user info, host and port as written
    std::string host_;
    std::optional<int> port_;
    std::string rawPath_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Percent-encodes every byte that is not an unreserved character; for query
// names and values, where "&", "=", "+" and "#" would change the meaning.
std::string percentEncodeQueryComponent(std::string_view text);
std::string percentDecode(std::string_view text);
