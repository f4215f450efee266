// The page's keys in DOS terms, from the one DOS key table.
#include "platform/display/web/web_keys.h"

#include <utility>

#include "platform/core/charset.h"
#include "platform/core/dos_keys.h"
#include "platform/core/utf8.h"

namespace qx {
namespace {

// By the key's name, which the keypad gives too while Num Lock is off.
constexpr std::pair<std::string_view, ExtendedKey> kExtendedKeys[] = {
    {"F1", ExtendedKey::F1},
    {"F2", ExtendedKey::F2},
    {"F3", ExtendedKey::F3},
    {"F4", ExtendedKey::F4},
    {"F5", ExtendedKey::F5},
    {"F6", ExtendedKey::F6},
    {"F7", ExtendedKey::F7},
    {"F8", ExtendedKey::F8},
    {"F9", ExtendedKey::F9},
    {"F10", ExtendedKey::F10},
    {"F11", ExtendedKey::F11},
    {"F12", ExtendedKey::F12},
    {"Home", ExtendedKey::Home},
    {"ArrowUp", ExtendedKey::Up},
    {"PageUp", ExtendedKey::PgUp},
    {"ArrowLeft", ExtendedKey::Left},
    {"ArrowRight", ExtendedKey::Right},
    {"End", ExtendedKey::End},
    {"ArrowDown", ExtendedKey::Down},
    {"PageDown", ExtendedKey::PgDn},
    {"Insert", ExtendedKey::Ins},
    {"Delete", ExtendedKey::Del},
};

// The main block's punctuation keys by their place on the keyboard, as the unshifted byte the
// DOS key table knows them by.
constexpr std::pair<std::string_view, uint8_t> kPunctuation[] = {
    {"Minus", '-'},     {"Equal", '='},  {"BracketLeft", '['}, {"BracketRight", ']'},
    {"Semicolon", ';'}, {"Quote", '\''}, {"Backquote", '`'},   {"Backslash", '\\'},
    {"Comma", ','},     {"Period", '.'}, {"Slash", '/'},
};

// The unshifted byte of the main block's key at code ("KeyA" 'a', "Digit1" '1', "Minus" '-'), or
// 0 for any other key: Alt and Ctrl go by the key's place, whatever the layout types there.
uint8_t key_at(std::string_view code) {
    if (code.size() == 4 && code.substr(0, 3) == "Key" && code[3] >= 'A' && code[3] <= 'Z')
        return static_cast<uint8_t>(code[3] - 'A' + 'a');
    if (code.size() == 6 && code.substr(0, 5) == "Digit" && code[5] >= '0' && code[5] <= '9')
        return static_cast<uint8_t>(code[5]);
    for (const auto& [name, ascii] : kPunctuation)
        if (code == name) return ascii;
    return 0;
}

PageKey one(uint8_t b) {
    return {PageHotkey::None, 1, {b, 0}};
}
PageKey extended(uint8_t scan) {
    return {PageHotkey::None, 2, {0, scan}};
}
PageKey hotkey(PageHotkey k) {
    return {k, 0, {}};
}

}  // namespace

PageKey map_page_key(std::string_view key, std::string_view code, unsigned mods) {
    if (mods & kModMeta) return {};
    const bool shift = (mods & kModShift) != 0;
    // AltGr types characters; some systems report it as Ctrl and Alt together.
    const bool altgr = (mods & kModAltGraph) != 0 || ((mods & kModCtrl) && (mods & kModAlt));
    const bool ctrl = (mods & kModCtrl) != 0 && !altgr;
    const bool alt = (mods & kModAlt) != 0 && !altgr;

    if (ctrl) {
        if (key == "F5") return hotkey(PageHotkey::Screenshot);
        if (key == "F11") return hotkey(PageHotkey::Slower);
        if (key == "F12") return hotkey(PageHotkey::Faster);
    }
    if (alt && key == "Enter") return hotkey(PageHotkey::Fullscreen);

    for (const auto& [name, ext] : kExtendedKeys) {
        if (key != name) continue;
        const Modifier held = alt     ? Modifier::Alt
                              : ctrl  ? Modifier::Ctrl
                              : shift ? Modifier::Shift
                                      : Modifier::None;
        return extended(scan_code(ext, held));
    }
    if (key == "Escape") return alt ? extended(kScanAltEsc) : one(27);
    if (key == "Enter") return one(ctrl ? 10 : 13);
    if (key == "Backspace") return alt ? extended(kScanAltBackspace) : one(ctrl ? 127 : 8);
    if (key == "Tab") {
        if (alt) return extended(kScanAltTab);
        if (ctrl) return extended(kScanCtrlTab);
        return shift ? extended(kScanShiftTab) : one(9);
    }

    const uint8_t ascii = key_at(code);
    if (alt) {
        if (uint8_t scan = alt_letter_or_digit_scan(ascii)) return extended(scan);
        if (uint8_t scan = alt_punctuation_scan(ascii)) return extended(scan);
        return {};
    }
    if (ctrl) {
        if (ascii >= 'a' && ascii <= 'z') return one(static_cast<uint8_t>(ascii - 'a' + 1));
        if (ascii == '2') return extended(kScanCtrl2);  // Ctrl+2 is the NUL key
        if (uint8_t b = ctrl_punctuation_byte(ascii)) return one(b);
        return {};
    }

    // A typed character: the key's value is that one character (names are longer words).
    size_t at = 0;
    char32_t cp = 0;
    if (!decode_utf8(key, at, cp) || at != key.size()) return {};
    const int b = unicode_to_cp437(cp);
    if (b <= 0) return {};
    return one(static_cast<uint8_t>(b));
}

}  // namespace qx
