// The window's keys in DOS terms. The extended keys carry the scan codes of the enhanced keyboard
// BIOS, the forms a DOS program reads through getch.
#include "platform/display/sdl/sdl_keys.h"

#include "platform/core/charset.h"

namespace qx {
namespace {

struct ExtendedKey {
    SDL_Keycode key;
    uint8_t plain, shift, ctrl, alt;  // scan codes
};

constexpr ExtendedKey kExtended[] = {
    {SDLK_F1, 0x3B, 0x54, 0x5E, 0x68},     {SDLK_F2, 0x3C, 0x55, 0x5F, 0x69},
    {SDLK_F3, 0x3D, 0x56, 0x60, 0x6A},     {SDLK_F4, 0x3E, 0x57, 0x61, 0x6B},
    {SDLK_F5, 0x3F, 0x58, 0x62, 0x6C},     {SDLK_F6, 0x40, 0x59, 0x63, 0x6D},
    {SDLK_F7, 0x41, 0x5A, 0x64, 0x6E},     {SDLK_F8, 0x42, 0x5B, 0x65, 0x6F},
    {SDLK_F9, 0x43, 0x5C, 0x66, 0x70},     {SDLK_F10, 0x44, 0x5D, 0x67, 0x71},
    {SDLK_F11, 0x85, 0x87, 0x89, 0x8B},    {SDLK_F12, 0x86, 0x88, 0x8A, 0x8C},
    {SDLK_HOME, 0x47, 0x47, 0x77, 0x97},   {SDLK_UP, 0x48, 0x48, 0x8D, 0x98},
    {SDLK_PAGEUP, 0x49, 0x49, 0x84, 0x99}, {SDLK_LEFT, 0x4B, 0x4B, 0x73, 0x9B},
    {SDLK_RIGHT, 0x4D, 0x4D, 0x74, 0x9D},  {SDLK_END, 0x4F, 0x4F, 0x75, 0x9F},
    {SDLK_DOWN, 0x50, 0x50, 0x91, 0xA0},   {SDLK_PAGEDOWN, 0x51, 0x51, 0x76, 0xA1},
    {SDLK_INSERT, 0x52, 0x52, 0x92, 0xA2}, {SDLK_DELETE, 0x53, 0x53, 0x93, 0xA3},
};

// The keypad without Num Lock: the navigation key printed on each.
constexpr std::pair<SDL_Keycode, SDL_Keycode> kKeypad[] = {
    {SDLK_KP_7, SDLK_HOME},        {SDLK_KP_8, SDLK_UP},       {SDLK_KP_9, SDLK_PAGEUP},
    {SDLK_KP_4, SDLK_LEFT},        {SDLK_KP_6, SDLK_RIGHT},    {SDLK_KP_1, SDLK_END},
    {SDLK_KP_2, SDLK_DOWN},        {SDLK_KP_3, SDLK_PAGEDOWN}, {SDLK_KP_0, SDLK_INSERT},
    {SDLK_KP_PERIOD, SDLK_DELETE},
};

// Scan codes of the letter keys a..z.
constexpr uint8_t kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Left Alt with the other character keys.
constexpr std::pair<SDL_Keycode, uint8_t> kAltPunctuation[] = {
    {SDLK_MINUS, 0x82},        {SDLK_EQUALS, 0x83},    {SDLK_LEFTBRACKET, 0x1A},
    {SDLK_RIGHTBRACKET, 0x1B}, {SDLK_SEMICOLON, 0x27}, {SDLK_QUOTE, 0x28},
    {SDLK_BACKQUOTE, 0x29},    {SDLK_BACKSLASH, 0x2B}, {SDLK_COMMA, 0x33},
    {SDLK_PERIOD, 0x34},       {SDLK_SLASH, 0x35},
};

// Ctrl with the keys that give the control bytes past 26.
constexpr std::pair<SDL_Keycode, uint8_t> kCtrlPunctuation[] = {
    {SDLK_LEFTBRACKET, 27}, {SDLK_BACKSLASH, 28}, {SDLK_RIGHTBRACKET, 29},
    {SDLK_6, 30},           {SDLK_MINUS, 31},
};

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

KeyBytes map_sdl_key(SDL_Keycode key, uint16_t mod) {
    const bool shift = (mod & KMOD_SHIFT) != 0;
    const bool ctrl = (mod & KMOD_CTRL) != 0;
    const bool alt = (mod & KMOD_ALT) != 0;
    // Right Alt is AltGr on many layouts: with character keys it types, so only left Alt counts.
    const bool left_alt = (mod & KMOD_LALT) != 0;

    if (ctrl && !alt) {
        if (key == SDLK_F5) return host(HostKey::Screenshot);
        if (key == SDLK_F11) return host(HostKey::Slower);
        if (key == SDLK_F12) return host(HostKey::Faster);
    }
    if (alt && !ctrl && (key == SDLK_RETURN || key == SDLK_KP_ENTER))
        return host(HostKey::Fullscreen);

    if ((mod & KMOD_NUM) == 0) {
        for (const auto& [pad, nav] : kKeypad) {
            if (key == pad) {
                key = nav;
                break;
            }
        }
    }
    for (const ExtendedKey& e : kExtended) {
        if (key != e.key) continue;
        return extended(alt ? e.alt : ctrl ? e.ctrl : shift ? e.shift : e.plain);
    }

    switch (key) {
        case SDLK_ESCAPE:
            return alt ? extended(0x01) : one(27);
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return one(ctrl ? 10 : 13);
        case SDLK_BACKSPACE:
            return alt ? extended(0x0E) : one(ctrl ? 127 : 8);
        case SDLK_TAB:
            if (alt) return extended(0xA5);
            if (ctrl) return extended(0x94);
            return shift ? extended(0x0F) : one(9);
        default:
            break;
    }

    if (key >= SDLK_a && key <= SDLK_z) {
        const int letter = key - SDLK_a;
        if (left_alt) return extended(kLetterScan[letter]);
        if (ctrl && !alt) return one(static_cast<uint8_t>(letter + 1));
        return {};
    }
    if (left_alt) {
        if (key >= SDLK_1 && key <= SDLK_9)
            return extended(static_cast<uint8_t>(0x78 + key - SDLK_1));
        if (key == SDLK_0) return extended(0x81);
        for (const auto& [k, scan] : kAltPunctuation)
            if (key == k) return extended(scan);
        return {};
    }
    if (ctrl && !alt) {
        if (key == SDLK_2) return extended(0x03);  // Ctrl+2 is the NUL key
        for (const auto& [k, b] : kCtrlPunctuation)
            if (key == k) return one(b);
    }
    return {};
}

std::vector<uint8_t> sdl_text_to_cp437(std::string_view utf8) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;  // the shortest form only: a longer one hides what it stands for
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
            min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
            min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
            min = 0x10000;
        } else {
            ++i;  // a stray continuation byte or a byte that starts no character
            continue;
        }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= utf8.size() || (static_cast<uint8_t>(utf8[j]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<uint8_t>(utf8[j]) & 0x3F);
        }
        i = j;
        if (!ok || cp < min || cp > 0x10FFFF) continue;
        const int b = unicode_to_cp437(cp);
        if (b > 0) out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

}  // namespace qx
