// The keys of the enhanced keyboard as a DOS program reads them through getch: a character key
// gives its byte; an extended key gives 0 and then its scan code, one of four by the modifier held.
// The one table of qx: the terminal's keys, the window's keys and the key scripts all read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

// The keys that give an extended code.
enum class ExtendedKey : uint8_t {
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PgUp,
    PgDn,
    Ins,
    Del,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};
inline constexpr int kExtendedKeyCount = 22;

enum class Modifier { None, Shift, Ctrl, Alt };

// The scan code of key with modifier held (a key DOS gives no code of its own for a modifier, such
// as Shift with an arrow, gives its plain code).
uint8_t scan_code(ExtendedKey key, Modifier modifier);

// Function key n (1..12).
ExtendedKey function_key(int n);

// Alt held with a letter (either case) or a digit: the key's scan code; 0 for any other byte.
uint8_t alt_letter_or_digit_scan(uint8_t ascii);
// Alt held with the punctuation keys of the main block (- = [ ] ; ' ` \ , . /): the key's scan
// code; 0 for any other byte.
uint8_t alt_punctuation_scan(uint8_t ascii);
// Ctrl held with the keys that give the control bytes past 26 ([ \ ] 6 -): that byte; 0 else.
uint8_t ctrl_punctuation_byte(uint8_t ascii);

// Scan codes of keys that are not in the table above.
inline constexpr uint8_t kScanAltEsc = 0x01;
inline constexpr uint8_t kScanCtrl2 = 0x03;  // Ctrl+2 (Ctrl+@): the NUL key
inline constexpr uint8_t kScanAltBackspace = 0x0E;
inline constexpr uint8_t kScanShiftTab = 0x0F;
inline constexpr uint8_t kScanCtrlTab = 0x94;
inline constexpr uint8_t kScanAltTab = 0xA5;

// The bytes of a key by its name (esc, enter, space, tab, bs, up, down, left, right, home, end,
// pgup, pgdn, ins, del, f1..f12; any case): one byte, or 0 and a scan code. Count 0: no such name.
struct NamedKeyBytes {
    int count = 0;
    uint8_t bytes[2] = {0, 0};
};
NamedKeyBytes key_by_name(std::string_view name);

}  // namespace qx
