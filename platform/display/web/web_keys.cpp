// The page's keys in DOS terms, through the one host-key table.
#include "platform/display/web/web_keys.h"

#include <utility>

#include "platform/core/charset.h"
#include "platform/core/utf8.h"

namespace qx {
namespace {

// By the key's name.
constexpr std::pair<std::string_view, NamedKey> kNamedKeys[] = {
    {"Escape", NamedKey::Escape},
    {"Enter", NamedKey::Enter},
    {"Backspace", NamedKey::Backspace},
    {"Tab", NamedKey::Tab},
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

}  // namespace

KeyBytes map_page_key(std::string_view key, std::string_view code, unsigned mods) {
    if (mods & kModMeta) return {};
    // AltGr types characters; some systems report it as Ctrl and Alt together.
    const bool altgr = (mods & kModAltGraph) != 0 || ((mods & kModCtrl) && (mods & kModAlt));
    HostKeyPress press;
    press.shift = (mods & kModShift) != 0;
    press.ctrl = (mods & kModCtrl) != 0 && !altgr;
    press.alt = press.char_alt = (mods & kModAlt) != 0 && !altgr;
    for (const auto& [name, named] : kNamedKeys)
        if (key == name) press.named = named;
    if (press.named == NamedKey::None) press.ascii = key_at(code);
    const KeyBytes k = map_host_key(press);
    if (k.count > 0 || k.host != Hotkey::None || press.named != NamedKey::None || press.ctrl ||
        press.alt)
        return k;

    // A typed character: the key's value is that one character (names are longer words).
    size_t at = 0;
    char32_t cp = 0;
    if (!decode_utf8(key, at, cp) || at != key.size()) return {};
    const int b = unicode_to_cp437(cp);
    if (b <= 0) return {};
    return {Hotkey::None, 1, {static_cast<uint8_t>(b), 0}};
}

}  // namespace qx
