#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// One text of the process-wide table of names (see APMPNameTable): two names
// with the same atom have the same text, two with different atoms different
// texts.
struct APMPAtom {
    std::u16string text;
    std::size_t hash;
};

// A property or variable name with its hash, so that names taken from program
// literals are hashed once rather than on every lookup. A name taken from a
// program literal also carries its atom, so that a table whose entry has an
// atom too compares the two pointers instead of the texts.
struct APMPName {
    std::u16string_view text;
    std::size_t hash;
    const APMPAtom* atom = nullptr;

    APMPName(std::u16string_view name) : text(name), hash(hashOf(name)) {}
    APMPName(const std::u16string& name) : APMPName(std::u16string_view(name)) {}
    APMPName(const char16_t* name) : APMPName(std::u16string_view(name)) {}
    APMPName(std::u16string_view name, std::size_t precomputedHash) : text(name), hash(precomputedHash) {}
    // The name of an atom: its text, hash and identity.
    explicit APMPName(const APMPAtom& interned) : text(interned.text), hash(interned.hash), atom(&interned) {}

    static std::size_t hashOf(std::u16string_view name) { return std::hash<std::u16string_view>{}(name); }

    // Whether two names have the same text; by their atoms when both have one.
    bool sameAs(std::u16string_view otherText, std::size_t otherHash, const APMPAtom* otherAtom) const {
        if (atom && otherAtom) return atom == otherAtom;
        return hash == otherHash && text == otherText;
    }
};
