// The window's key presses and typed text as DOS key bytes.
#ifdef QX_HAVE_SDL
#include "platform/display/sdl/sdl_keys.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qx::HostKey;

// Checks the two ways keyboard input reaches a DOS program: qx::map_sdl_key turns a key and its
// modifiers into bytes or a hotkey, and qx::sdl_text_to_cp437 turns typed UTF-8 into code page
// 437. A key whose character comes as text input must give no bytes from the first, or it would
// arrive twice. The tests call both functions directly with made-up input, share no state and can
// run in any order. Without QX_HAVE_SDL none of them is built.
struct KeyCase {
    const char* what;
    SDL_Keycode key;
    // SDL's KMOD bits, combined with |. Caps Lock is left out of the rows because the loop adds it
    // itself.
    uint16_t mod;
    // One byte is a plain character code; a 0 followed by a second byte is an extended key, such
    // as {0, 0x48} for Up. Empty means that the key press itself gives the program nothing.
    std::vector<uint8_t> bytes;
};

// Takes just the first k.count bytes, so that whatever the array holds behind them cannot upset a
// comparison. A count of 0 gives an empty vector, which equals a row's {}.
std::vector<uint8_t> bytes_of(const qx::KeyBytes& k) {
    return {k.bytes.begin(), k.bytes.begin() + k.count};
}

TEST(SdlKeys, KeyPressesGiveTheirDosBytes) {
    // Some codes follow a run: Ctrl with a letter gives its place in the alphabet (A 1, Z 26), and
    // F1 to F10 start at 0x3B plain, 0x54 with Shift, 0x5E with Ctrl and 0x68 with Alt, so Alt+F2
    // is 0x69. F11 and F12 lie outside these runs. The right Alt counts as Alt for F12 but not for
    // Q, where it is AltGr and the character comes as text.
    const KeyCase cases[] = {
        {"Esc", SDLK_ESCAPE, KMOD_NONE, {27}},
        {"Enter", SDLK_RETURN, KMOD_NONE, {13}},
        {"keypad Enter", SDLK_KP_ENTER, KMOD_NONE, {13}},
        {"Ctrl+Enter", SDLK_RETURN, KMOD_LCTRL, {10}},
        {"Backspace", SDLK_BACKSPACE, KMOD_NONE, {8}},
        {"Tab", SDLK_TAB, KMOD_NONE, {9}},
        {"Shift+Tab", SDLK_TAB, KMOD_LSHIFT, {0, 0x0F}},
        {"Alt+Esc", SDLK_ESCAPE, KMOD_LALT, {0, 0x01}},
        {"Up", SDLK_UP, KMOD_NONE, {0, 0x48}},
        {"Down", SDLK_DOWN, KMOD_NONE, {0, 0x50}},
        {"Left", SDLK_LEFT, KMOD_NONE, {0, 0x4B}},
        {"Right", SDLK_RIGHT, KMOD_NONE, {0, 0x4D}},
        {"Home", SDLK_HOME, KMOD_NONE, {0, 0x47}},
        {"End", SDLK_END, KMOD_NONE, {0, 0x4F}},
        {"PgUp", SDLK_PAGEUP, KMOD_NONE, {0, 0x49}},
        {"PgDn", SDLK_PAGEDOWN, KMOD_NONE, {0, 0x51}},
        {"Ins", SDLK_INSERT, KMOD_NONE, {0, 0x52}},
        {"Del", SDLK_DELETE, KMOD_NONE, {0, 0x53}},
        {"Shift+Up is Up", SDLK_UP, KMOD_RSHIFT, {0, 0x48}},
        {"Ctrl+Left", SDLK_LEFT, KMOD_LCTRL, {0, 0x73}},
        {"Ctrl+Right", SDLK_RIGHT, KMOD_RCTRL, {0, 0x74}},
        {"Ctrl+Home", SDLK_HOME, KMOD_LCTRL, {0, 0x77}},
        {"Ctrl+End", SDLK_END, KMOD_LCTRL, {0, 0x75}},
        {"Ctrl+PgUp", SDLK_PAGEUP, KMOD_LCTRL, {0, 0x84}},
        {"Ctrl+PgDn", SDLK_PAGEDOWN, KMOD_LCTRL, {0, 0x76}},
        {"Alt+Up", SDLK_UP, KMOD_LALT, {0, 0x98}},
        {"F1", SDLK_F1, KMOD_NONE, {0, 0x3B}},
        {"F10", SDLK_F10, KMOD_NONE, {0, 0x44}},
        {"F11", SDLK_F11, KMOD_NONE, {0, 0x85}},
        {"F12", SDLK_F12, KMOD_NONE, {0, 0x86}},
        {"Shift+F1", SDLK_F1, KMOD_LSHIFT, {0, 0x54}},
        {"Shift+F10", SDLK_F10, KMOD_LSHIFT, {0, 0x5D}},
        {"Shift+F11", SDLK_F11, KMOD_LSHIFT, {0, 0x87}},
        {"Shift+F12", SDLK_F12, KMOD_LSHIFT, {0, 0x88}},
        {"Ctrl+F1", SDLK_F1, KMOD_LCTRL, {0, 0x5E}},
        {"Ctrl+F10", SDLK_F10, KMOD_LCTRL, {0, 0x67}},
        {"Alt+F1", SDLK_F1, KMOD_LALT, {0, 0x68}},
        {"Alt+F10", SDLK_F10, KMOD_LALT, {0, 0x71}},
        {"Alt+F11", SDLK_F11, KMOD_LALT, {0, 0x8B}},
        {"Alt+F12", SDLK_F12, KMOD_RALT, {0, 0x8C}},
        {"Alt beats Shift", SDLK_F2, KMOD_LALT | KMOD_LSHIFT, {0, 0x69}},
        {"keypad 8 without Num Lock", SDLK_KP_8, KMOD_NONE, {0, 0x48}},
        {"keypad . without Num Lock", SDLK_KP_PERIOD, KMOD_NONE, {0, 0x53}},
        {"keypad 8 with Num Lock types", SDLK_KP_8, KMOD_NUM, {}},
        {"Ctrl+A", SDLK_a, KMOD_LCTRL, {1}},
        {"Ctrl+Shift+Z", SDLK_z, KMOD_RCTRL | KMOD_LSHIFT, {26}},
        {"Ctrl+[", SDLK_LEFTBRACKET, KMOD_LCTRL, {27}},
        {"Alt+A", SDLK_a, KMOD_LALT, {0, 0x1E}},
        {"Alt+Q", SDLK_q, KMOD_LALT, {0, 0x10}},
        {"Alt+M", SDLK_m, KMOD_LALT, {0, 0x32}},
        {"Alt+1", SDLK_1, KMOD_LALT, {0, 0x78}},
        {"Alt+0", SDLK_0, KMOD_LALT, {0, 0x81}},
        {"AltGr+Q types (its text input carries it)", SDLK_q, KMOD_RALT, {}},
        {"a types", SDLK_a, KMOD_NONE, {}},
        {"Shift+a types", SDLK_a, KMOD_LSHIFT, {}},
        {"space types", SDLK_SPACE, KMOD_NONE, {}},
        {"Shift alone", SDLK_LSHIFT, KMOD_LSHIFT, {}},
    };
    for (const KeyCase& c : cases) {
        // Caps Lock never changes a key's bytes.
        for (uint16_t caps : {uint16_t{0}, uint16_t{KMOD_CAPS}}) {
            // The | widens both operands to int, hence the cast back to the 16 bits of the
            // modifier field.
            const qx::KeyBytes k = qx::map_sdl_key(c.key, static_cast<uint16_t>(c.mod | caps));
            // Checked for rows without bytes too: an empty result must mean a key that types or
            // does nothing, not one taken as a hotkey.
            EXPECT_EQ(k.host, HostKey::None) << c.what;
            EXPECT_EQ(bytes_of(k), c.bytes) << c.what << (caps ? " with Caps Lock" : "");
        }
    }
}

// The keypad with Num Lock off: each key gives the navigation key printed on it, as the PC's
// keypad did (7 Home, 8 Up, 9 PgUp, 4 Left, 6 Right, 1 End, 2 Down, 3 PgDn, 0 Ins, . Del), Ctrl
// forms included; with Num Lock on each types its digit instead (through the text input).
TEST(SdlKeys, TheKeypadWithoutNumLockGivesTheKeyPrintedOnEach) {
    // The Ctrl codes are listed one by one because no fixed offset leads to them: 7 goes from 0x47
    // to 0x77 (0x30 more), 8 from 0x48 to 0x8D (0x45 more).
    const struct {
        SDL_Keycode key;
        uint8_t scan, ctrl_scan;
    } cases[] = {
        {SDLK_KP_7, 0x47, 0x77},      {SDLK_KP_8, 0x48, 0x8D}, {SDLK_KP_9, 0x49, 0x84},
        {SDLK_KP_4, 0x4B, 0x73},      {SDLK_KP_6, 0x4D, 0x74}, {SDLK_KP_1, 0x4F, 0x75},
        {SDLK_KP_2, 0x50, 0x91},      {SDLK_KP_3, 0x51, 0x76}, {SDLK_KP_0, 0x52, 0x92},
        {SDLK_KP_PERIOD, 0x53, 0x93},
    };
    for (const auto& c : cases) {
        const char* name = SDL_GetKeyName(c.key);
        EXPECT_EQ(bytes_of(qx::map_sdl_key(c.key, KMOD_NONE)), (std::vector<uint8_t>{0, c.scan}))
            << name;
        EXPECT_EQ(bytes_of(qx::map_sdl_key(c.key, KMOD_LCTRL)),
                  (std::vector<uint8_t>{0, c.ctrl_scan}))
            << "Ctrl+" << name;
        EXPECT_EQ(qx::map_sdl_key(c.key, KMOD_NUM).count, 0) << name << " with Num Lock";
    }
}

TEST(SdlKeys, HotkeysGiveTheProgramNothing) {
    // Left and right modifiers count alike here. Ctrl+F5 changes meaning when Alt or Shift is
    // added, so a mapping that looked at Ctrl alone would take a screenshot instead of recording;
    // Ctrl+Shift+F12, by contrast, stays Faster.
    const struct {
        SDL_Keycode key;
        uint16_t mod;
        HostKey host;
    } cases[] = {
        {SDLK_RETURN, KMOD_LALT, HostKey::Fullscreen},
        {SDLK_KP_ENTER, KMOD_RALT, HostKey::Fullscreen},
        {SDLK_F5, KMOD_LCTRL, HostKey::Screenshot},
        {SDLK_F5, KMOD_LCTRL | KMOD_LALT, HostKey::Record},
        {SDLK_F5, KMOD_RCTRL | KMOD_RALT, HostKey::Record},
        {SDLK_F5, KMOD_LCTRL | KMOD_LSHIFT, HostKey::Record},
        {SDLK_F11, KMOD_LCTRL, HostKey::Slower},
        {SDLK_F12, KMOD_RCTRL, HostKey::Faster},
        {SDLK_F12, KMOD_LCTRL | KMOD_LSHIFT, HostKey::Faster},
    };
    for (const auto& c : cases) {
        const qx::KeyBytes k = qx::map_sdl_key(c.key, c.mod);
        EXPECT_EQ(k.host, c.host) << SDL_GetKeyName(c.key);
        // The host action replaces the key's bytes: with a count above 0 the program would also
        // see a key press meant for the window.
        EXPECT_EQ(k.count, 0) << SDL_GetKeyName(c.key);
    }
    // F5 without Ctrl is the program's, Alt+F5 too.
    EXPECT_EQ(qx::map_sdl_key(SDLK_F5, KMOD_NONE).host, HostKey::None);
    // Alt turns F5 into Record only together with Ctrl.
    EXPECT_EQ(qx::map_sdl_key(SDLK_F5, KMOD_LALT).host, HostKey::None);
}

TEST(SdlKeys, TypedTextBecomesCodePage437) {
    // Worked through for é: C3 A9 carries the bits 3 and 0x29, 3 * 64 + 0x29 = 0xE9, which is
    // U+00E9 and stands at 0x82 in the code page. In the last row the lead byte is dropped but the
    // a after it is kept, so a failed sequence must not swallow the byte that broke it.
    const struct {
        const char* utf8;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"a", {'a'}},
        {"Z~ ", {'Z', '~', ' '}},
        {"\xC3\xA9", {0x82}},      // é
        {"\xC3\x9F", {0xE1}},      // ß
        {"\xC2\xA3", {0x9C}},      // £
        {"\xE2\x96\x91", {0xB0}},  // ░
        {"\xE2\x82\xAC", {}},      // € is not in the code page
        {"\xF0\x9F\x98\x80", {}},  // an emoji neither
        {"\xC3", {}},              // cut short
        {"\x80"
         "a",
         {'a'}},  // a stray continuation byte
        {"\xC3"
         "a",
         {'a'}},  // a lead without its continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::sdl_text_to_cp437(c.utf8), c.bytes) << c.utf8;
}

// Found by fuzzing: longer forms of a character were read as the character, so C1 81 typed "A".
// Malformed text is dropped, as the terminal's key decoder drops it.
TEST(SdlKeys, TypedTextInALongerFormThanNeededIsDropped) {
    // C1 81 would decode to 1 * 64 + 1 = 0x41, the letter A, which has a one-byte form. F4 90 80
    // 80 would be 0x110000, one past the last code point.
    const struct {
        const char* name;
        std::string utf8;
    } cases[] = {
        {"A in two bytes", "\xC1\x81"},
        {"A in three bytes", "\xE0\x81\x81"},
        {"e acute in three bytes", "\xE0\x83\xA9"},
        {"NUL in two bytes", std::string("\xC0\x80", 2)},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"a lead no character starts with", "\xF5\x80\x80\x80"},
    };
    // The b behind each sequence shows that decoding goes on after the dropped bytes; an empty
    // result alone could also come from a decoder that stopped there.
    for (const auto& c : cases)
        EXPECT_EQ(qx::sdl_text_to_cp437(c.utf8 + "b"), std::vector<uint8_t>{'b'}) << c.name;
}

}  // namespace
#endif
