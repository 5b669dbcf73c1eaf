#pragma once

#include <string_view>

#include "analytics/script/APMPName.h"

// The process-wide table of the names that programs spell out as literals
// (variable, function, parameter and property names). Each distinct text has
// one atom for the life of the process, so names with atoms compare by
// pointer. Only program literals are entered, never texts a program computes,
// texts longer than kMaxAtomLength (no name is) are left out, and past
// kMaxAtoms texts none is entered any more: the table stays small whatever
// programs arrive over the life of the process, and a name without an atom is
// still found by its text.
class APMPNameTable {
public:
    static constexpr std::size_t kMaxAtoms = 65536;
    static constexpr std::size_t kMaxAtomLength = 64;
    // The atom of the text, or null when the text is too long or the table
    // is full. Safe from any thread; atoms are never freed.
    static const APMPAtom* intern(std::u16string_view text);
};
