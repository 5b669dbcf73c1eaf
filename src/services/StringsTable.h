#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

// A localised strings table in the platform's text format:
//   /* comment */  "key" = "value";
// with \" \\ \n and \t escapes inside the quotes.
class StringsTable {
public:
    static std::optional<StringsTable> load(const std::filesystem::path& file);
    static std::optional<StringsTable> parse(const std::string& text);
    std::optional<std::string> lookup(const std::string& key) const;
    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::string, std::string> entries_;
};
