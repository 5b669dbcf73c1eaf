/*
 * Gives shortcuts a typed key code: Key wraps one integer, compares and hashes by it alone, and
 * the named constants are the codes shortcuts are built from. Shortcut's constructor copies
 * rawValue straight into its stored key code. Shortcut.cpp keys its display and menu tables on
 * these constants.
 */
#pragma once

#include <cstdint>
#include <functional>

namespace HotKeys {

// A physical key, named by the shortcut key codes (those of the Mac
// keyboard, which stored shortcuts use). Any integer makes a key; the named
// ones are below. Names that are C++ keywords carry a trailing underscore.
struct Key {
    // Not range-checked. A negative or unlisted code still makes a Key; the display tables simply
    // have no entry for it.
    std::int64_t rawValue = 0;

    // Explicit, so a bare integer never turns into a Key unnoticed.
    constexpr explicit Key(std::int64_t raw) : rawValue(raw) {}
    constexpr bool operator==(const Key&) const = default;

    // Letters.
    static const Key a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z;
    // Digits of the main block.
    static const Key zero, one, two, three, four, five, six, seven, eight, nine;
    // Modifier keys.
    static const Key capsLock, shift, function, control, option, command, rightCommand, rightOption, rightControl,
        rightShift;
    // Characters and white space.
    static const Key return_, backslash, backtick, comma, equal, minus, period, quote, semicolon, slash, space, tab,
        leftBracket, rightBracket;
    // Navigation and editing.
    static const Key pageUp, pageDown, home, end, upArrow, rightArrow, downArrow, leftArrow, escape, delete_,
        deleteForward, help;
    // Media.
    static const Key mute, volumeUp, volumeDown;
    // Function keys.
    static const Key F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20;
    // Keypad.
    static const Key keypad0, keypad1, keypad2, keypad3, keypad4, keypad5, keypad6, keypad7, keypad8, keypad9,
        keypadClear, keypadDecimal, keypadDivide, keypadEnter, keypadEquals, keypadMinus, keypadMultiply, keypadPlus;
};

// The letters are not in alphabetical code order: a is 0, s is 1, b is 11. No code here may assume
// a contiguous range.
inline constexpr Key Key::a{0}, Key::b{11}, Key::c{8}, Key::d{2}, Key::e{14}, Key::f{3}, Key::g{5}, Key::h{4},
    Key::i{34}, Key::j{38}, Key::k{40}, Key::l{37}, Key::m{46}, Key::n{45}, Key::o{31}, Key::p{35}, Key::q{12},
    Key::r{15}, Key::s{1}, Key::t{17}, Key::u{32}, Key::v{9}, Key::w{13}, Key::x{7}, Key::y{16}, Key::z{6};
// The digits are not contiguous either: five is 23 and six is 22, so a digit's code cannot be
// found by adding to zero's.
inline constexpr Key Key::zero{29}, Key::one{18}, Key::two{19}, Key::three{20}, Key::four{21}, Key::five{23},
    Key::six{22}, Key::seven{26}, Key::eight{28}, Key::nine{25};
inline constexpr Key Key::capsLock{57}, Key::shift{56}, Key::function{63}, Key::control{59}, Key::option{58},
    Key::command{55}, Key::rightCommand{54}, Key::rightOption{61}, Key::rightControl{62}, Key::rightShift{60};
inline constexpr Key Key::return_{36}, Key::backslash{42}, Key::backtick{50}, Key::comma{43}, Key::equal{24},
    Key::minus{27}, Key::period{47}, Key::quote{39}, Key::semicolon{41}, Key::slash{44}, Key::space{49}, Key::tab{48},
    Key::leftBracket{33}, Key::rightBracket{30};
inline constexpr Key Key::pageUp{116}, Key::pageDown{121}, Key::home{115}, Key::end{119}, Key::upArrow{126},
    Key::rightArrow{124}, Key::downArrow{125}, Key::leftArrow{123}, Key::escape{53}, Key::delete_{51},
    Key::deleteForward{117}, Key::help{114};
inline constexpr Key Key::mute{74}, Key::volumeUp{72}, Key::volumeDown{73};
// The function key codes are scattered (F1 122, F2 120, F3 99), which is why Shortcut.cpp lists
// them in arrays instead of computing them.
inline constexpr Key Key::F1{122}, Key::F2{120}, Key::F3{99}, Key::F4{118}, Key::F5{96}, Key::F6{97}, Key::F7{98},
    Key::F8{100}, Key::F9{101}, Key::F10{109}, Key::F11{103}, Key::F12{111}, Key::F13{105}, Key::F14{107},
    Key::F15{113}, Key::F16{106}, Key::F17{64}, Key::F18{79}, Key::F19{80}, Key::F20{90};
// The keypad codes skip 90 between keypad7 (89) and keypad8 (91).
inline constexpr Key Key::keypad0{82}, Key::keypad1{83}, Key::keypad2{84}, Key::keypad3{85}, Key::keypad4{86},
    Key::keypad5{87}, Key::keypad6{88}, Key::keypad7{89}, Key::keypad8{91}, Key::keypad9{92}, Key::keypadClear{71},
    Key::keypadDecimal{65}, Key::keypadDivide{75}, Key::keypadEnter{76}, Key::keypadEquals{81}, Key::keypadMinus{78},
    Key::keypadMultiply{67}, Key::keypadPlus{69};

}  // namespace HotKeys

// Lets Key serve as an unordered container key. It agrees with operator== because both use
// rawValue only.
template <>
struct std::hash<HotKeys::Key> {
    std::size_t operator()(const HotKeys::Key& key) const noexcept { return std::hash<std::int64_t>{}(key.rawValue); }
};
