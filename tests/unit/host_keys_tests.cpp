// The host-key table through both hosts that read it: the window's key presses (SDL key codes)
// and typed text, and the page's key presses (the browser's names for them), as DOS key bytes and
// the hosts' own hotkeys.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/core/host_keys.h"
#include "platform/display/web/web_keys.h"

#ifdef QX_HAVE_SDL
#include <SDL.h>

#include "platform/display/sdl/sdl_keys.h"
#endif

namespace {

using qx::Hotkey;

// These are the bits map_page_key takes in its third argument, for use in PAGE rows only. WINDOW
// rows carry SDL's own KMOD_ bits, and the two sets must not be mixed.
constexpr unsigned kNone = 0;
constexpr unsigned kShift = qx::kModShift;
constexpr unsigned kCtrl = qx::kModCtrl;
constexpr unsigned kAlt = qx::kModAlt;
// The page has a bit of its own for AltGr, apart from kAlt. The tables also expect kCtrl | kAlt on
// a character key to type the character, just as AltGr does.
constexpr unsigned kAltGr = qx::kModAltGraph;
// Meta marks a press that is not the program's: the row that uses it expects no bytes, although
// its key is a plain "c".
constexpr unsigned kMeta = qx::kModMeta;

// A press in the window's words: an SDL key code and its modifier bits.
struct WindowPress {
    int32_t key;
    // Left and right keys have separate bits here, and Num Lock and Caps Lock sit in the same
    // word. So the rows can tell right Alt, which types a character with Q, from left Alt, which
    // gives Alt+Q its extended code; with F12 right Alt counts as plain Alt.
    uint16_t mod;
};
// A press in the page's words: KeyboardEvent.key, KeyboardEvent.code and the modifier bits.
struct PagePress {
    const char* key;
    // The place of the key, whatever the layout prints on it. It tells the keypad from the main
    // keys ("Numpad8" against "Digit8") and may be empty, as in the box-drawing row, where the
    // character alone decides.
    const char* code;
    unsigned mods;
};

// The window's form of a case, left out of a build without SDL (its key names are SDL's).
#ifdef QX_HAVE_SDL
#define WINDOW(key, mod) std::optional<WindowPress>(WindowPress{key, static_cast<uint16_t>(mod)})
#else
// The arguments are dropped unread, so the SDLK_ and KMOD_ names in the rows need not exist in
// this build. The optional stays empty, and the loops that would read it are compiled out too.
#define WINDOW(key, mod) std::optional<WindowPress>()
#endif
#define PAGE(key, code, mods) std::optional<PagePress>(PagePress{key, code, mods})
// Stands in either column, since nullopt converts to both optional types. The loops skip a host
// whose press is absent, so such a row checks the other host only.
#define NEITHER std::nullopt

// Copies only the first count bytes, so whatever lies in the storage after them cannot affect a
// comparison. A count of 0 gives an empty vector, which is what the rows with {} expect.
std::vector<uint8_t> bytes_of(const qx::KeyBytes& k) {
    return {k.bytes.begin(), k.bytes.begin() + k.count};
}

// Each case as the window and as the page give it (where the host has that press).
struct KeyCase {
    // Used only in failure messages, so it need not be unique.
    const char* what;
    std::optional<WindowPress> window;
    std::optional<PagePress> page;
    // One expectation serves both hosts. An extended key is 0 followed by its code, a character is
    // one byte, and {} means no bytes at all. Typed characters therefore need separate rows: the
    // window's key press gives {} because its text input brings the character, while the page's
    // press gives the character itself.
    std::vector<uint8_t> bytes;
};

TEST(HostKeys, KeyPressesGiveTheirDosBytes) {
    // The function-key rows test the ends of each run of ten: F1 to F10 go from 0x3B to 0x44, with
    // Shift from 0x54 to 0x5D, with Ctrl from 0x5E to 0x67, with Alt from 0x68 to 0x71. F11 and
    // F12 lie outside the runs and have rows of their own. "Alt beats Shift" uses F2 because 0x68
    // + 1 = 0x69 can only come from the Alt run; Shift would give 0x55. Ctrl with a letter gives
    // its place in the alphabet, so code KeyY gives 25 even when the layout's key is "z".
    const KeyCase cases[] = {
        {"Esc", WINDOW(SDLK_ESCAPE, KMOD_NONE), PAGE("Escape", "Escape", kNone), {27}},
        {"Alt+Esc", WINDOW(SDLK_ESCAPE, KMOD_LALT), PAGE("Escape", "Escape", kAlt), {0, 0x01}},
        {"Enter", WINDOW(SDLK_RETURN, KMOD_NONE), PAGE("Enter", "Enter", kNone), {13}},
        {"keypad Enter",
         WINDOW(SDLK_KP_ENTER, KMOD_NONE),
         PAGE("Enter", "NumpadEnter", kNone),
         {13}},
        {"Ctrl+Enter", WINDOW(SDLK_RETURN, KMOD_LCTRL), PAGE("Enter", "Enter", kCtrl), {10}},
        {"Backspace",
         WINDOW(SDLK_BACKSPACE, KMOD_NONE),
         PAGE("Backspace", "Backspace", kNone),
         {8}},
        {"Ctrl+Backspace", NEITHER, PAGE("Backspace", "Backspace", kCtrl), {127}},
        {"Tab", WINDOW(SDLK_TAB, KMOD_NONE), PAGE("Tab", "Tab", kNone), {9}},
        {"Shift+Tab", WINDOW(SDLK_TAB, KMOD_LSHIFT), PAGE("Tab", "Tab", kShift), {0, 0x0F}},
        {"Up", WINDOW(SDLK_UP, KMOD_NONE), PAGE("ArrowUp", "ArrowUp", kNone), {0, 0x48}},
        {"Down", WINDOW(SDLK_DOWN, KMOD_NONE), NEITHER, {0, 0x50}},
        {"Left", WINDOW(SDLK_LEFT, KMOD_NONE), NEITHER, {0, 0x4B}},
        {"Right", WINDOW(SDLK_RIGHT, KMOD_NONE), NEITHER, {0, 0x4D}},
        {"Home", WINDOW(SDLK_HOME, KMOD_NONE), PAGE("Home", "Home", kNone), {0, 0x47}},
        {"End", WINDOW(SDLK_END, KMOD_NONE), NEITHER, {0, 0x4F}},
        {"PgUp", WINDOW(SDLK_PAGEUP, KMOD_NONE), NEITHER, {0, 0x49}},
        {"PgDn", WINDOW(SDLK_PAGEDOWN, KMOD_NONE), NEITHER, {0, 0x51}},
        {"Ins", WINDOW(SDLK_INSERT, KMOD_NONE), NEITHER, {0, 0x52}},
        {"Del", WINDOW(SDLK_DELETE, KMOD_NONE), PAGE("Delete", "Delete", kNone), {0, 0x53}},
        {"Shift+Up is Up", WINDOW(SDLK_UP, KMOD_RSHIFT), NEITHER, {0, 0x48}},
        {"Ctrl+Left",
         WINDOW(SDLK_LEFT, KMOD_LCTRL),
         PAGE("ArrowLeft", "ArrowLeft", kCtrl),
         {0, 0x73}},
        {"Ctrl+Right", WINDOW(SDLK_RIGHT, KMOD_RCTRL), NEITHER, {0, 0x74}},
        {"Ctrl+Home", WINDOW(SDLK_HOME, KMOD_LCTRL), NEITHER, {0, 0x77}},
        {"Ctrl+End", WINDOW(SDLK_END, KMOD_LCTRL), NEITHER, {0, 0x75}},
        {"Ctrl+PgUp", WINDOW(SDLK_PAGEUP, KMOD_LCTRL), NEITHER, {0, 0x84}},
        {"Ctrl+PgDn", WINDOW(SDLK_PAGEDOWN, KMOD_LCTRL), NEITHER, {0, 0x76}},
        {"Alt+Up", WINDOW(SDLK_UP, KMOD_LALT), NEITHER, {0, 0x98}},
        {"Alt+Down", NEITHER, PAGE("ArrowDown", "ArrowDown", kAlt), {0, 0xA0}},
        {"F1", WINDOW(SDLK_F1, KMOD_NONE), PAGE("F1", "F1", kNone), {0, 0x3B}},
        {"F10", WINDOW(SDLK_F10, KMOD_NONE), NEITHER, {0, 0x44}},
        {"F11", WINDOW(SDLK_F11, KMOD_NONE), NEITHER, {0, 0x85}},
        {"F12", WINDOW(SDLK_F12, KMOD_NONE), PAGE("F12", "F12", kNone), {0, 0x86}},
        {"Shift+F1", WINDOW(SDLK_F1, KMOD_LSHIFT), NEITHER, {0, 0x54}},
        {"Shift+F10", WINDOW(SDLK_F10, KMOD_LSHIFT), PAGE("F10", "F10", kShift), {0, 0x5D}},
        {"Shift+F11", WINDOW(SDLK_F11, KMOD_LSHIFT), NEITHER, {0, 0x87}},
        {"Shift+F12", WINDOW(SDLK_F12, KMOD_LSHIFT), NEITHER, {0, 0x88}},
        {"Ctrl+F1", WINDOW(SDLK_F1, KMOD_LCTRL), NEITHER, {0, 0x5E}},
        {"Ctrl+F10", WINDOW(SDLK_F10, KMOD_LCTRL), NEITHER, {0, 0x67}},
        {"Alt+F1", WINDOW(SDLK_F1, KMOD_LALT), NEITHER, {0, 0x68}},
        {"Alt+F10", WINDOW(SDLK_F10, KMOD_LALT), NEITHER, {0, 0x71}},
        {"Alt+F11", WINDOW(SDLK_F11, KMOD_LALT), NEITHER, {0, 0x8B}},
        {"Alt+F12", WINDOW(SDLK_F12, KMOD_RALT), PAGE("F12", "F12", kAlt), {0, 0x8C}},
        {"Alt beats Shift", WINDOW(SDLK_F2, KMOD_LALT | KMOD_LSHIFT), NEITHER, {0, 0x69}},
        {"keypad 8 without Num Lock",
         WINDOW(SDLK_KP_8, KMOD_NONE),
         PAGE("ArrowUp", "Numpad8", kNone),
         {0, 0x48}},
        {"keypad . without Num Lock", WINDOW(SDLK_KP_PERIOD, KMOD_NONE), NEITHER, {0, 0x53}},
        {"keypad 8 with Num Lock types (through the window's text input)",
         WINDOW(SDLK_KP_8, KMOD_NUM),
         NEITHER,
         {}},
        {"keypad 8 with Num Lock types", NEITHER, PAGE("8", "Numpad8", kNone), {'8'}},
        {"Ctrl+A", WINDOW(SDLK_a, KMOD_LCTRL), PAGE("a", "KeyA", kCtrl), {1}},
        {"Ctrl+Shift+Z",
         WINDOW(SDLK_z, KMOD_RCTRL | KMOD_LSHIFT),
         PAGE("Z", "KeyZ", kCtrl | kShift),
         {26}},
        {"Ctrl goes by the key's place", NEITHER, PAGE("z", "KeyY", kCtrl), {25}},
        {"Ctrl+[", WINDOW(SDLK_LEFTBRACKET, KMOD_LCTRL), PAGE("[", "BracketLeft", kCtrl), {27}},
        {"Ctrl+2, the NUL key", NEITHER, PAGE("2", "Digit2", kCtrl), {0, 0x03}},
        {"Alt+A", WINDOW(SDLK_a, KMOD_LALT), PAGE("a", "KeyA", kAlt), {0, 0x1E}},
        {"Alt+Q", WINDOW(SDLK_q, KMOD_LALT), NEITHER, {0, 0x10}},
        {"Alt+M", WINDOW(SDLK_m, KMOD_LALT), NEITHER, {0, 0x32}},
        {"Alt+1", WINDOW(SDLK_1, KMOD_LALT), PAGE("1", "Digit1", kAlt), {0, 0x78}},
        {"Alt+0", WINDOW(SDLK_0, KMOD_LALT), PAGE("0", "Digit0", kAlt), {0, 0x81}},
        {"Alt+-", NEITHER, PAGE("-", "Minus", kAlt), {0, 0x82}},
        {"AltGr+Q types (the window's text input carries it)",
         WINDOW(SDLK_q, KMOD_RALT),
         NEITHER,
         {}},
        {"AltGr types its character", NEITHER, PAGE("@", "KeyQ", kAltGr), {'@'}},
        {"Ctrl+Alt types as AltGr",
         NEITHER,
         PAGE("€", "KeyE", kCtrl | kAlt),
         {}},  // not in the code page
        {"Ctrl+Alt types as AltGr", NEITHER, PAGE("\\", "Minus", kCtrl | kAlt), {'\\'}},
        {"a types (through the window's text input)", WINDOW(SDLK_a, KMOD_NONE), NEITHER, {}},
        {"a letter", NEITHER, PAGE("a", "KeyA", kNone), {'a'}},
        {"Shift+a types (through the window's text input)",
         WINDOW(SDLK_a, KMOD_LSHIFT),
         NEITHER,
         {}},
        {"a capital", NEITHER, PAGE("A", "KeyA", kShift), {'A'}},
        {"a digit", NEITHER, PAGE("7", "Digit7", kNone), {'7'}},
        {"shifted punctuation", NEITHER, PAGE("?", "Slash", kShift), {'?'}},
        {"space types (through the window's text input)",
         WINDOW(SDLK_SPACE, KMOD_NONE),
         NEITHER,
         {}},
        {"space", NEITHER, PAGE(" ", "Space", kNone), {' '}},
        {"a character of code page 437", NEITHER, PAGE("é", "Digit2", kNone), {0x82}},
        {"a box-drawing character", NEITHER, PAGE("\u2554", "", kNone), {0xC9}},
        {"a modifier alone",
         WINDOW(SDLK_LSHIFT, KMOD_LSHIFT),
         PAGE("Shift", "ShiftLeft", kShift),
         {}},
        {"a dead key", NEITHER, PAGE("Dead", "BracketLeft", kNone), {}},
        {"a key the browser cannot name", NEITHER, PAGE("Unidentified", "", kNone), {}},
        {"Meta with a letter", NEITHER, PAGE("c", "KeyC", kMeta), {}},
        {"two characters", NEITHER, PAGE("ab", "KeyA", kNone), {}},
        {"a malformed character", NEITHER, PAGE("\xC3", "KeyA", kNone), {}},
    };
    for (const KeyCase& c : cases) {
#ifdef QX_HAVE_SDL
        if (c.window) {
            // Caps Lock never changes a key's bytes.
            for (uint16_t caps : {uint16_t{0}, uint16_t{KMOD_CAPS}}) {
                // The lock state is or-ed into the same word as Shift, Ctrl and Alt, so a mapping
                // that compared the whole word with one expected value would fail on the second
                // pass.
                const qx::KeyBytes k =
                    qx::map_sdl_key(c.window->key, static_cast<uint16_t>(c.window->mod | caps));
                // Checked apart from the bytes because a hotkey also gives none: without this line
                // a row expecting {} would pass if the press were taken for a hotkey.
                EXPECT_EQ(k.host, Hotkey::None) << "window: " << c.what;
                EXPECT_EQ(bytes_of(k), c.bytes)
                    << "window: " << c.what << (caps ? " with Caps Lock" : "");
            }
        }
#endif
        if (c.page) {
            const qx::KeyBytes k = qx::map_page_key(c.page->key, c.page->code, c.page->mods);
            EXPECT_EQ(k.host, Hotkey::None) << "page: " << c.what;
            EXPECT_EQ(bytes_of(k), c.bytes) << "page: " << c.what;
        }
    }
}

// A press belongs either to the host or to the program. Each row checks both halves: the right
// hotkey is reported, and the count is 0, so the running program does not receive the key as well.
TEST(HostKeys, HotkeysAreTheHostsAndGiveNoBytes) {
    // Several combinations may lead to one hotkey: Record takes F5 with Ctrl and either Alt or
    // Shift, on either side of the keyboard, and Faster takes Ctrl+F12 with or without Shift.
    const struct {
        const char* what;
        std::optional<WindowPress> window;
        std::optional<PagePress> page;
        Hotkey host;
    } cases[] = {
        {"Alt+Enter", WINDOW(SDLK_RETURN, KMOD_LALT), PAGE("Enter", "Enter", kAlt),
         Hotkey::Fullscreen},
        {"Alt+keypad Enter", WINDOW(SDLK_KP_ENTER, KMOD_RALT), PAGE("Enter", "NumpadEnter", kAlt),
         Hotkey::Fullscreen},
        {"Ctrl+F5", WINDOW(SDLK_F5, KMOD_LCTRL), PAGE("F5", "F5", kCtrl), Hotkey::Screenshot},
        {"Ctrl+Alt+F5", WINDOW(SDLK_F5, KMOD_LCTRL | KMOD_LALT), NEITHER, Hotkey::Record},
        {"right Ctrl+Alt+F5", WINDOW(SDLK_F5, KMOD_RCTRL | KMOD_RALT), NEITHER, Hotkey::Record},
        {"Ctrl+Shift+F5", WINDOW(SDLK_F5, KMOD_LCTRL | KMOD_LSHIFT), NEITHER, Hotkey::Record},
        {"Ctrl+F11", WINDOW(SDLK_F11, KMOD_LCTRL), PAGE("F11", "F11", kCtrl), Hotkey::Slower},
        {"Ctrl+F12", WINDOW(SDLK_F12, KMOD_RCTRL), NEITHER, Hotkey::Faster},
        {"Ctrl+Shift+F12", WINDOW(SDLK_F12, KMOD_LCTRL | KMOD_LSHIFT),
         PAGE("F12", "F12", kCtrl | kShift), Hotkey::Faster},
    };
    for (const auto& c : cases) {
#ifdef QX_HAVE_SDL
        if (c.window) {
            const qx::KeyBytes k = qx::map_sdl_key(c.window->key, c.window->mod);
            EXPECT_EQ(k.host, c.host) << "window: " << c.what;
            EXPECT_EQ(k.count, 0) << "window: " << c.what;
        }
#endif
        if (c.page) {
            const qx::KeyBytes k = qx::map_page_key(c.page->key, c.page->code, c.page->mods);
            EXPECT_EQ(k.host, c.host) << "page: " << c.what;
            EXPECT_EQ(k.count, 0) << "page: " << c.what;
        }
    }
    // Without their modifier they are the program's keys; Alt+F5 too.
    EXPECT_EQ(bytes_of(qx::map_page_key("F5", "F5", kNone)), (std::vector<uint8_t>{0, 0x3F}));
#ifdef QX_HAVE_SDL
    EXPECT_EQ(qx::map_sdl_key(SDLK_F5, KMOD_NONE).host, Hotkey::None);
    // Alt is half of Ctrl+Alt+F5, which records; alone it must not be enough.
    EXPECT_EQ(qx::map_sdl_key(SDLK_F5, KMOD_LALT).host, Hotkey::None);
#endif
}

#ifdef QX_HAVE_SDL
// The keypad with Num Lock off: each key gives the navigation key printed on it, as the PC's
// keypad did (7 Home, 8 Up, 9 PgUp, 4 Left, 6 Right, 1 End, 2 Down, 3 PgDn, 0 Ins, . Del), Ctrl
// forms included; with Num Lock on each types its digit instead (through the text input).
TEST(HostKeys, TheWindowsKeypadWithoutNumLockGivesTheKeyPrintedOnEach) {
    const struct {
        SDL_Keycode key;
        // Both are the second byte, after the 0. The Ctrl codes are listed one by one because they
        // follow no fixed offset: 0x47 becomes 0x77, but 0x48 becomes 0x8D. The 5 has no row, as
        // no navigation key is printed on it.
        uint8_t scan, ctrl_scan;
    } cases[] = {
        {SDLK_KP_7, 0x47, 0x77},      {SDLK_KP_8, 0x48, 0x8D}, {SDLK_KP_9, 0x49, 0x84},
        {SDLK_KP_4, 0x4B, 0x73},      {SDLK_KP_6, 0x4D, 0x74}, {SDLK_KP_1, 0x4F, 0x75},
        {SDLK_KP_2, 0x50, 0x91},      {SDLK_KP_3, 0x51, 0x76}, {SDLK_KP_0, 0x52, 0x92},
        {SDLK_KP_PERIOD, 0x53, 0x93},
    };
    for (const auto& c : cases) {
        // SDL keeps the returned text valid only until the next call, so it is fetched once for
        // each row and used before the next row asks again.
        const char* name = SDL_GetKeyName(c.key);
        EXPECT_EQ(bytes_of(qx::map_sdl_key(c.key, KMOD_NONE)), (std::vector<uint8_t>{0, c.scan}))
            << name;
        EXPECT_EQ(bytes_of(qx::map_sdl_key(c.key, KMOD_LCTRL)),
                  (std::vector<uint8_t>{0, c.ctrl_scan}))
            << "Ctrl+" << name;
        // The digit comes through the text input, so bytes from the key press as well would type
        // it twice.
        EXPECT_EQ(qx::map_sdl_key(c.key, KMOD_NUM).count, 0) << name << " with Num Lock";
    }
}

TEST(HostKeys, TheWindowsTypedTextBecomesCodePage437) {
    // In the last two rows the literal is split before the "a" because a hex escape takes in every
    // hex digit that follows, and "a" is one.
    const struct {
        const char* utf8;
        // Empty where nothing can be typed: the character has no place in code page 437, or its
        // bytes are cut short.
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
TEST(HostKeys, TheWindowsTypedTextInALongerFormThanNeededIsDropped) {
    // The first rows decode to real characters if the length is not checked: C1 81 gives 1 * 64 +
    // 1 = 0x41, "A", and E0 83 A9 gives 3 * 64 + 0x29 = 0xE9, e acute. F4 90 80 80 would be
    // 0x110000, one past the last code point.
    const struct {
        const char* name;
        // A std::string, so that the loop can append to it with +.
        std::string utf8;
    } cases[] = {
        {"A in two bytes", "\xC1\x81"},
        {"A in three bytes", "\xE0\x81\x81"},
        {"e acute in three bytes", "\xE0\x83\xA9"},
        {"NUL in two bytes", std::string("\xC0\x80", 2)},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
        {"a lead no character starts with", "\xF5\x80\x80\x80"},
    };
    // The "b" shows that only the malformed bytes go and reading picks up at the next character.
    // Without it, a decoder that gave up on the whole text would pass too.
    for (const auto& c : cases)
        EXPECT_EQ(qx::sdl_text_to_cp437(c.utf8 + "b"), std::vector<uint8_t>{'b'}) << c.name;
}
#endif

}  // namespace
