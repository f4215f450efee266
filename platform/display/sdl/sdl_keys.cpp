// The window's keys in DOS terms, through the one host-key table.
#include "platform/display/sdl/sdl_keys.h"

#include <SDL.h>

#include <utility>

#include "platform/core/charset.h"
#include "platform/core/utf8.h"

namespace qx {
namespace {

// The keys with a name of their own, the keypad's without Num Lock (the navigation key printed
// on each) among them.
constexpr std::pair<SDL_Keycode, NamedKey> kNamedKeys[] = {
    {SDLK_ESCAPE, NamedKey::Escape},    {SDLK_RETURN, NamedKey::Enter},
    {SDLK_KP_ENTER, NamedKey::Enter},   {SDLK_BACKSPACE, NamedKey::Backspace},
    {SDLK_TAB, NamedKey::Tab},          {SDLK_F1, ExtendedKey::F1},
    {SDLK_F2, ExtendedKey::F2},         {SDLK_F3, ExtendedKey::F3},
    {SDLK_F4, ExtendedKey::F4},         {SDLK_F5, ExtendedKey::F5},
    {SDLK_F6, ExtendedKey::F6},         {SDLK_F7, ExtendedKey::F7},
    {SDLK_F8, ExtendedKey::F8},         {SDLK_F9, ExtendedKey::F9},
    {SDLK_F10, ExtendedKey::F10},       {SDLK_F11, ExtendedKey::F11},
    {SDLK_F12, ExtendedKey::F12},       {SDLK_HOME, ExtendedKey::Home},
    {SDLK_UP, ExtendedKey::Up},         {SDLK_PAGEUP, ExtendedKey::PgUp},
    {SDLK_LEFT, ExtendedKey::Left},     {SDLK_RIGHT, ExtendedKey::Right},
    {SDLK_END, ExtendedKey::End},       {SDLK_DOWN, ExtendedKey::Down},
    {SDLK_PAGEDOWN, ExtendedKey::PgDn}, {SDLK_INSERT, ExtendedKey::Ins},
    {SDLK_DELETE, ExtendedKey::Del},    {SDLK_KP_7, ExtendedKey::Home},
    {SDLK_KP_8, ExtendedKey::Up},       {SDLK_KP_9, ExtendedKey::PgUp},
    {SDLK_KP_4, ExtendedKey::Left},     {SDLK_KP_6, ExtendedKey::Right},
    {SDLK_KP_1, ExtendedKey::End},      {SDLK_KP_2, ExtendedKey::Down},
    {SDLK_KP_3, ExtendedKey::PgDn},     {SDLK_KP_0, ExtendedKey::Ins},
    {SDLK_KP_PERIOD, ExtendedKey::Del},
};

bool is_keypad_digit(SDL_Keycode key) {
    return (key >= SDLK_KP_1 && key <= SDLK_KP_0) || key == SDLK_KP_PERIOD;
}

}  // namespace

KeyBytes map_sdl_key(int32_t key, uint16_t mod) {
    HostKeyPress press;
    press.shift = (mod & KMOD_SHIFT) != 0;
    press.ctrl = (mod & KMOD_CTRL) != 0;
    press.alt = (mod & KMOD_ALT) != 0;
    // Right Alt is AltGr on many layouts: with character keys it types, so only left Alt counts.
    press.char_alt = (mod & KMOD_LALT) != 0;
    press.records = true;
    // With Num Lock on, the keypad's digits type (through the text input).
    const bool keypad_types = (mod & KMOD_NUM) != 0 && is_keypad_digit(key);
    for (const auto& [k, named] : kNamedKeys)
        if (key == k && !keypad_types) press.named = named;
    // The main block's character keys: their SDL key codes are their unshifted ASCII bytes.
    if (press.named == NamedKey::None) {
        if (key < 0x20 || key >= 0x7F) return {};
        press.ascii = static_cast<uint8_t>(key);
    }
    return map_host_key(press);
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
