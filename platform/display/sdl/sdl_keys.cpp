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
    {SDLK_ESCAPE, NamedKey::Escape},  {SDLK_RETURN, NamedKey::Enter},
    {SDLK_KP_ENTER, NamedKey::Enter}, {SDLK_BACKSPACE, NamedKey::Backspace},
    {SDLK_TAB, NamedKey::Tab},        {SDLK_F1, NamedKey::F1},
    {SDLK_F2, NamedKey::F2},          {SDLK_F3, NamedKey::F3},
    {SDLK_F4, NamedKey::F4},          {SDLK_F5, NamedKey::F5},
    {SDLK_F6, NamedKey::F6},          {SDLK_F7, NamedKey::F7},
    {SDLK_F8, NamedKey::F8},          {SDLK_F9, NamedKey::F9},
    {SDLK_F10, NamedKey::F10},        {SDLK_F11, NamedKey::F11},
    {SDLK_F12, NamedKey::F12},        {SDLK_HOME, NamedKey::Home},
    {SDLK_UP, NamedKey::Up},          {SDLK_PAGEUP, NamedKey::PgUp},
    {SDLK_LEFT, NamedKey::Left},      {SDLK_RIGHT, NamedKey::Right},
    {SDLK_END, NamedKey::End},        {SDLK_DOWN, NamedKey::Down},
    {SDLK_PAGEDOWN, NamedKey::PgDn},  {SDLK_INSERT, NamedKey::Ins},
    {SDLK_DELETE, NamedKey::Del},     {SDLK_KP_7, NamedKey::Home},
    {SDLK_KP_8, NamedKey::Up},        {SDLK_KP_9, NamedKey::PgUp},
    {SDLK_KP_4, NamedKey::Left},      {SDLK_KP_6, NamedKey::Right},
    {SDLK_KP_1, NamedKey::End},       {SDLK_KP_2, NamedKey::Down},
    {SDLK_KP_3, NamedKey::PgDn},      {SDLK_KP_0, NamedKey::Ins},
    {SDLK_KP_PERIOD, NamedKey::Del},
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
