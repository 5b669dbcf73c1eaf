#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// A property or variable name with its hash, so that names taken from program
// literals are hashed once rather than on every lookup.
struct APMPName {
    std::u16string_view text;
    std::size_t hash;

    APMPName(std::u16string_view name) : text(name), hash(hashOf(name)) {}
    APMPName(const std::u16string& name) : APMPName(std::u16string_view(name)) {}
    APMPName(const char16_t* name) : APMPName(std::u16string_view(name)) {}
    APMPName(std::u16string_view name, std::size_t precomputedHash) : text(name), hash(precomputedHash) {}

    static std::size_t hashOf(std::u16string_view name) { return std::hash<std::u16string_view>{}(name); }
};
