/*
 * Turns keys into the bytes a DOS program reads for them, by lookup in constant tables. An
 * extended key is a zero byte followed by a scan code, and its row in one table holds both its
 * name and its code for each modifier state. Letters, digits and punctuation held with Alt or Ctrl
 * have lookups of their own, which return 0 when the key has no entry. No state is kept between
 * calls.
 */
#include "platform/core/dos_keys.h"

#include <array>

namespace qx {
namespace {

struct ScanCodes {
    // The shift column repeats plain for the cursor and editing keys, so a program can't tell
    // Shift+Up from Up by the code; the function keys do differ.
    std::string_view name;
    uint8_t plain, shift, ctrl, alt;
};

// In ExtendedKey order. F1-F10 run in blocks of ten; F11 and F12 came later and sit elsewhere.
constexpr std::array<ScanCodes, kExtendedKeyCount> kExtended = {{
    {"up", 0x48, 0x48, 0x8D, 0x98},   {"down", 0x50, 0x50, 0x91, 0xA0},
    {"left", 0x4B, 0x4B, 0x73, 0x9B}, {"right", 0x4D, 0x4D, 0x74, 0x9D},
    {"home", 0x47, 0x47, 0x77, 0x97}, {"end", 0x4F, 0x4F, 0x75, 0x9F},
    {"pgup", 0x49, 0x49, 0x84, 0x99}, {"pgdn", 0x51, 0x51, 0x76, 0xA1},
    {"ins", 0x52, 0x52, 0x92, 0xA2},  {"del", 0x53, 0x53, 0x93, 0xA3},
    {"f1", 0x3B, 0x54, 0x5E, 0x68},   {"f2", 0x3C, 0x55, 0x5F, 0x69},
    {"f3", 0x3D, 0x56, 0x60, 0x6A},   {"f4", 0x3E, 0x57, 0x61, 0x6B},
    {"f5", 0x3F, 0x58, 0x62, 0x6C},   {"f6", 0x40, 0x59, 0x63, 0x6D},
    {"f7", 0x41, 0x5A, 0x64, 0x6E},   {"f8", 0x42, 0x5B, 0x65, 0x6F},
    {"f9", 0x43, 0x5C, 0x66, 0x70},   {"f10", 0x44, 0x5D, 0x67, 0x71},
    {"f11", 0x85, 0x87, 0x89, 0x8B},  {"f12", 0x86, 0x88, 0x8A, 0x8C},
}};

// The keys that give one byte.
constexpr std::array<std::pair<std::string_view, uint8_t>, 5> kNamedBytes = {{
    {"esc", 27},
    {"enter", 13},
    {"space", 32},
    {"tab", 9},
    {"bs", 8},
}};

// Scan codes of the letter keys a..z.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// The codes for - and = carry on from the digit row, where 0 has 0x81.
constexpr std::array<std::pair<uint8_t, uint8_t>, 11> kAltPunctuation = {{
    {'-', 0x82},
    {'=', 0x83},
    {'[', 0x1A},
    {']', 0x1B},
    {';', 0x27},
    {'\'', 0x28},
    {'`', 0x29},
    {'\\', 0x2B},
    {',', 0x33},
    {'.', 0x34},
    {'/', 0x35},
}};

// Each byte is the low five bits of a character on the key: [ is 0x5B, giving 27. 6 and - stand
// for ^ (0x5E) and _ (0x5F), their shifted characters on a US keyboard.
constexpr std::array<std::pair<uint8_t, uint8_t>, 5> kCtrlPunctuation = {{
    {'[', 27},
    {'\\', 28},
    {']', 29},
    {'6', 30},
    {'-', 31},
}};

// Only a is lowered, so b must already be lower case, as the table names are.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    return true;
}

}  // namespace

// The key is the row index, unchecked.
uint8_t scan_code(ExtendedKey key, Modifier modifier) {
    const ScanCodes& codes = kExtended[static_cast<size_t>(key)];
    switch (modifier) {
        case Modifier::Shift:
            return codes.shift;
        case Modifier::Ctrl:
            return codes.ctrl;
        case Modifier::Alt:
            return codes.alt;
        case Modifier::None:
            break;
    }
    return codes.plain;
}

// Needs n from 1 to 12 and F1 to F12 consecutive in the enum.
ExtendedKey function_key(int n) {
    return static_cast<ExtendedKey>(static_cast<int>(ExtendedKey::F1) + n - 1);
}

uint8_t alt_letter_or_digit_scan(uint8_t b) {
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b - 'A' + 'a');
    if (b >= 'a' && b <= 'z') return kLetterScan[b - 'a'];
    // 1 to 9 give 0x78 to 0x80; 0 comes after 9 on the keyboard, hence 0x81 below.
    if (b >= '1' && b <= '9') return static_cast<uint8_t>(0x78 + (b - '1'));
    if (b == '0') return 0x81;
    return 0;
}

uint8_t alt_punctuation_scan(uint8_t b) {
    for (const auto& [key, scan] : kAltPunctuation)
        if (key == b) return scan;
    return 0;
}

uint8_t ctrl_punctuation_byte(uint8_t b) {
    for (const auto& [key, byte] : kCtrlPunctuation)
        if (key == b) return byte;
    return 0;
}

// "F5" gives two bytes, 0 and 0x3F, while "Esc" gives the single byte 27. Names carry no modifier,
// so the plain code is used.
NamedKeyBytes key_by_name(std::string_view name) {
    for (const auto& [key_name, byte] : kNamedBytes)
        if (same_ignoring_case(name, key_name)) return {1, {byte, 0}};
    for (const ScanCodes& codes : kExtended)
        if (same_ignoring_case(name, codes.name)) return {2, {0, codes.plain}};
    return {};
}

}  // namespace qx
