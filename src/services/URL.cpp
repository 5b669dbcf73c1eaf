#include "services/URL.h"

#include <cctype>

namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

bool isAllowedInURL(unsigned char c) {
    if (isUnreserved(c)) return true;
    static constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=%";
    return kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool validCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!isAllowedInURL(c)) return false;
        if (c == '%' && (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)) return false;
    }
    return true;
}

}  // namespace

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string percentEncodeQueryComponent(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty() || !validCharacters(text)) return std::nullopt;
    URL url;
    std::string_view rest = text;

    // Scheme: a letter, then letters, digits, "+", "-", "."; up to the first ":".
    const auto colon = rest.find(':');
    const auto firstDelimiter = rest.find_first_of("/?#");
    if (colon != std::string_view::npos && colon > 0 && (firstDelimiter == std::string_view::npos || colon < firstDelimiter) &&
        std::isalpha(static_cast<unsigned char>(rest[0]))) {
        bool valid = true;
        for (std::size_t i = 0; i < colon; ++i) {
            const auto c = static_cast<unsigned char>(rest[i]);
            if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') valid = false;
        }
        if (valid) {
            for (std::size_t i = 0; i < colon; ++i)
                url.scheme_ += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i])));
            rest.remove_prefix(colon + 1);
        }
    }

    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto end = rest.find_first_of("/?#");
        const std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        url.authority_ = std::string(authority);
        std::string_view hostPort = authority;
        if (const auto at = hostPort.rfind('@'); at != std::string_view::npos) hostPort.remove_prefix(at + 1);
        std::string_view portText;
        if (!hostPort.empty() && hostPort.front() == '[') {
            const auto close = hostPort.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            url.host_ = std::string(hostPort.substr(1, close - 1));
            const auto after = hostPort.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                portText = after.substr(1);
            }
        } else {
            const auto portColon = hostPort.find(':');
            url.host_ = std::string(hostPort.substr(0, portColon));
            if (portColon != std::string_view::npos) portText = hostPort.substr(portColon + 1);
        }
        if (url.host_.find_first_of("[]") != std::string::npos) return std::nullopt;
        if (!portText.empty()) {
            if (portText.size() > 5) return std::nullopt;
            int port = 0;
            for (char c : portText) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
                port = port * 10 + (c - '0');
            }
            if (port > 65535) return std::nullopt;
            url.port_ = port;
        }
    }

    const auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    const auto question = rest.find('?');
    if (question != std::string_view::npos) {
        url.query_ = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    url.rawPath_ = std::string(rest);
    // Brackets belong only around an IPv6 host.
    if (url.rawPath_.find_first_of("[]") != std::string::npos) return std::nullopt;
    if (url.query_ && url.query_->find_first_of("[]#") != std::string::npos) return std::nullopt;
    url.text_ = std::string(text);
    return url;
}

std::string URL::path() const { return percentDecode(rawPath_); }

bool URL::isWebAddress() const { return (scheme_ == "http" || scheme_ == "https") && authority_ && !host_.empty(); }

void URL::rebuild() {
    std::string out;
    if (!scheme_.empty()) out += scheme_ + ":";
    if (authority_) out += "//" + *authority_;
    out += rawPath_;
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    text_ = std::move(out);
}

URL URL::appendingPathComponent(std::string_view component) const {
    URL url = *this;
    std::string base = rawPath_;
    while (!base.empty() && base.back() == '/') base.pop_back();
    while (!component.empty() && component.front() == '/') component.remove_prefix(1);
    url.rawPath_ = base + "/" + std::string(component);
    url.rebuild();
    return url;
}

std::vector<URL::QueryItem> URL::queryItems() const {
    std::vector<QueryItem> items;
    if (!query_ || query_->empty()) return items;
    std::string_view rest = *query_;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos)
            items.emplace_back(percentDecode(piece), std::nullopt);
        else
            items.emplace_back(percentDecode(piece.substr(0, equals)), percentDecode(piece.substr(equals + 1)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

URL URL::appendingQueryItems(const std::map<std::string, std::string>& items) const {
    URL url = *this;
    std::string query = query_.value_or("");
    for (const auto& [name, value] : items) {
        if (!query.empty()) query += "&";
        query += percentEncodeQueryComponent(name) + "=" + percentEncodeQueryComponent(value);
    }
    if (!query_ && items.empty()) return url;
    url.query_ = query;
    url.rebuild();
    return url;
}

std::optional<std::string> URL::queryValue(std::string_view name) const {
    for (const auto& [itemName, value] : queryItems())
        if (itemName == name) return value;
    return std::nullopt;
}
