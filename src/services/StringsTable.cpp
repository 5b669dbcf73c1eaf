#include "services/StringsTable.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "runtime/LocalFile.h"

namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    bool skipSpaceAndComments() {
        while (i_ < s_.size()) {
            if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
                ++i_;
            } else if (s_.compare(i_, 2, "/*") == 0) {
                auto end = s_.find("*/", i_ + 2);
                if (end == std::string::npos) return false;
                i_ = end + 2;
            } else if (s_.compare(i_, 2, "//") == 0) {
                auto end = s_.find('\n', i_);
                i_ = end == std::string::npos ? s_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    bool atEnd() const { return i_ >= s_.size(); }

    bool expect(char c) {
        if (!skipSpaceAndComments() || i_ >= s_.size() || s_[i_] != c) return false;
        ++i_;
        return true;
    }

    std::optional<std::string> quoted() {
        if (!expect('"')) return std::nullopt;
        std::string out;
        while (i_ < s_.size()) {
            char c = s_[i_++];
            if (c == '"') return out;
            if (c == '\\' && i_ < s_.size()) {
                char e = s_[i_++];
                switch (e) {
                    case 'n': out += '\n'; break;
                    case 't': out += '\t'; break;
                    case 'r': out += '\r'; break;
                    default: out += e; break;
                }
            } else {
                out += c;
            }
        }
        return std::nullopt;
    }

private:
    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<StringsTable> StringsTable::parse(const std::string& text) {
    StringsTable table;
    Parser p(text);
    while (true) {
        if (!p.skipSpaceAndComments()) return std::nullopt;
        if (p.atEnd()) break;
        auto key = p.quoted();
        if (!key || !p.expect('=')) return std::nullopt;
        auto value = p.quoted();
        if (!value || !p.expect(';')) return std::nullopt;
        table.entries_.insert_or_assign(*key, *value);
    }
    return table;
}

std::optional<StringsTable> StringsTable::load(const std::filesystem::path& file) {
    auto text = rt::localfile::readOrSay(file);
    if (!text) return std::nullopt;
    return parse(*text);
}

std::optional<std::string> StringsTable::lookup(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}
