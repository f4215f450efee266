// The window's keys in DOS terms, from the one DOS key table.
#include "platform/display/sdl/sdl_keys.h"

#include <SDL.h>

#include <utility>

#include "platform/core/charset.h"
#include "platform/core/dos_keys.h"
#include "platform/core/utf8.h"

namespace qx {
namespace {

constexpr std::pair<SDL_Keycode, ExtendedKey> kExtendedKeys[] = {
    {SDLK_F1, ExtendedKey::F1},
    {SDLK_F2, ExtendedKey::F2},
    {SDLK_F3, ExtendedKey::F3},
    {SDLK_F4, ExtendedKey::F4},
    {SDLK_F5, ExtendedKey::F5},
    {SDLK_F6, ExtendedKey::F6},
    {SDLK_F7, ExtendedKey::F7},
    {SDLK_F8, ExtendedKey::F8},
    {SDLK_F9, ExtendedKey::F9},
    {SDLK_F10, ExtendedKey::F10},
    {SDLK_F11, ExtendedKey::F11},
    {SDLK_F12, ExtendedKey::F12},
    {SDLK_HOME, ExtendedKey::Home},
    {SDLK_UP, ExtendedKey::Up},
    {SDLK_PAGEUP, ExtendedKey::PgUp},
    {SDLK_LEFT, ExtendedKey::Left},
    {SDLK_RIGHT, ExtendedKey::Right},
    {SDLK_END, ExtendedKey::End},
    {SDLK_DOWN, ExtendedKey::Down},
    {SDLK_PAGEDOWN, ExtendedKey::PgDn},
    {SDLK_INSERT, ExtendedKey::Ins},
    {SDLK_DELETE, ExtendedKey::Del},
    // The keypad without Num Lock: the navigation key printed on each.
    {SDLK_KP_7, ExtendedKey::Home},
    {SDLK_KP_8, ExtendedKey::Up},
    {SDLK_KP_9, ExtendedKey::PgUp},
    {SDLK_KP_4, ExtendedKey::Left},
    {SDLK_KP_6, ExtendedKey::Right},
    {SDLK_KP_1, ExtendedKey::End},
    {SDLK_KP_2, ExtendedKey::Down},
    {SDLK_KP_3, ExtendedKey::PgDn},
    {SDLK_KP_0, ExtendedKey::Ins},
    {SDLK_KP_PERIOD, ExtendedKey::Del},
};

bool is_keypad_digit(SDL_Keycode key) {
    return (key >= SDLK_KP_1 && key <= SDLK_KP_0) || key == SDLK_KP_PERIOD;
}

KeyBytes one(uint8_t b) {
    return {HostKey::None, 1, {b, 0}};
}
KeyBytes extended(uint8_t scan) {
    return {HostKey::None, 2, {0, scan}};
}
KeyBytes host(HostKey k) {
    return {k, 0, {}};
}

}  // namespace

KeyBytes map_sdl_key(int32_t key, uint16_t mod) {
    const bool shift = (mod & KMOD_SHIFT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool alt = (mod & KMOD_ALT) != 0;
    // Right Alt is AltGr on many layouts: with character keys it types, so only left Alt counts.
    const bool left_alt = (mod & KMOD_LALT) != 0;

    // Desktops take Ctrl+Alt with a function key to switch to a text console (X servers do so
    // before any window sees the key): Ctrl+Shift+F5 records too.
    if (ctrl && (alt || shift) && key == SDLK_F5) return host(HostKey::Record);
    if (ctrl && !alt) {
        if (key == SDLK_F5) return host(HostKey::Screenshot);
        if (key == SDLK_F11) return host(HostKey::Slower);
        if (key == SDLK_F12) return host(HostKey::Faster);
    }
    if (alt && !ctrl && (key == SDLK_RETURN || key == SDLK_KP_ENTER))
        return host(HostKey::Fullscreen);

    // With Num Lock on, the keypad's digits type (through the text input).
    const bool keypad_types = (mod & KMOD_NUM) != 0 && is_keypad_digit(key);
    for (const auto& [k, ext] : kExtendedKeys) {
        if (key != k || keypad_types) continue;
        const Modifier held = alt     ? Modifier::Alt
                              : ctrl  ? Modifier::Ctrl
                              : shift ? Modifier::Shift
                                      : Modifier::None;
        return extended(scan_code(ext, held));
    }

    switch (key) {
        case SDLK_ESCAPE:
            return alt ? extended(kScanAltEsc) : one(27);
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return one(ctrl ? 10 : 13);
        case SDLK_BACKSPACE:
            return alt ? extended(kScanAltBackspace) : one(ctrl ? 127 : 8);
        case SDLK_TAB:
            if (alt) return extended(kScanAltTab);
            if (ctrl) return extended(kScanCtrlTab);
            return shift ? extended(kScanShiftTab) : one(9);
        default:
            break;
    }

    // The main block's character keys: their SDL key codes are their unshifted ASCII bytes.
    if (key < 0x20 || key >= 0x7F) return {};
    const auto ascii = static_cast<uint8_t>(key);
    if (ascii >= 'a' && ascii <= 'z') {
        if (left_alt) return extended(alt_letter_or_digit_scan(ascii));
        if (ctrl && !alt) return one(static_cast<uint8_t>(ascii - 'a' + 1));
        return {};
    }
    if (left_alt) {
        if (uint8_t scan = alt_letter_or_digit_scan(ascii)) return extended(scan);
        if (uint8_t scan = alt_punctuation_scan(ascii)) return extended(scan);
        return {};
    }
    if (ctrl && !alt) {
        if (ascii == '2') return extended(kScanCtrl2);  // Ctrl+2 is the NUL key
        if (uint8_t b = ctrl_punctuation_byte(ascii)) return one(b);
    }
    return {};
}

std::vector<uint8_t> sdl_text_to_cp437(std::string_view utf8) {
    std::vector<uint8_t> out;
    size_t at = 0;
    char32_t cp = 0;
    while (at < utf8.size()) {
        if (!decode_utf8(utf8, at, cp)) continue;  // malformed: dropped
        const int b = unicode_to_cp437(cp);
        if (b > 0) out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

}  // namespace qx
