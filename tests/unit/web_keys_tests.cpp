// The page's key presses, by the browser's names for them, as DOS key bytes and page hotkeys.
#include "platform/display/web/web_keys.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qx::PageHotkey;

// Modifier masks are joined with |, so a press can hold several at once, as kCtrl | kShift does;
// zero means none is held.
constexpr unsigned kNone = 0;
constexpr unsigned kShift = qx::kModShift;
constexpr unsigned kCtrl = qx::kModCtrl;
constexpr unsigned kAlt = qx::kModAlt;
// AltGr is tested both as this modifier and as kCtrl | kAlt: in both forms the press types its
// character instead of acting as a Ctrl or Alt combination.
constexpr unsigned kAltGr = qx::kModAltGraph;
constexpr unsigned kMeta = qx::kModMeta;

// One press and the exact bytes it must give. Both names are needed because either can decide:
// Numpad8 gives 0, 0x48 when key is ArrowUp but '8' when key is 8, while Ctrl with key z and code
// KeyY gives 25, since Y is the 25th letter.
struct KeyCase {
    const char* what;
    const char* key;   // KeyboardEvent.key
    const char* code;  // KeyboardEvent.code
    unsigned mods;
    // An extended key is a 0 followed by a second byte, as in {0, 0x48} for Up. Empty means the
    // press gives the program nothing.
    std::vector<uint8_t> bytes;
};

// Copies only the first count bytes, so whatever lies past count in k.bytes cannot affect a
// comparison. A count of 0 gives an empty vector, which is what the cases without bytes expect.
std::vector<uint8_t> bytes_of(const qx::PageKey& k) {
    return {k.bytes.begin(), k.bytes.begin() + k.count};
}

TEST(WebKeys, KeyPressesGiveTheirDosBytes) {
    const KeyCase cases[] = {
        {"a letter", "a", "KeyA", kNone, {'a'}},
        {"a capital", "A", "KeyA", kShift, {'A'}},
        {"a digit", "7", "Digit7", kNone, {'7'}},
        {"shifted punctuation", "?", "Slash", kShift, {'?'}},
        {"space", " ", "Space", kNone, {' '}},
        {"a character of code page 437", "é", "Digit2", kNone, {0x82}},
        {"a box-drawing character", "\u2554", "", kNone, {0xC9}},
        {"AltGr types its character", "@", "KeyQ", kAltGr, {'@'}},
        {"Ctrl+Alt types as AltGr", "€", "KeyE", kCtrl | kAlt, {}},  // not in the code page
        {"Ctrl+Alt types as AltGr", "\\", "Minus", kCtrl | kAlt, {'\\'}},
        {"Esc", "Escape", "Escape", kNone, {27}},
        {"Alt+Esc", "Escape", "Escape", kAlt, {0, 0x01}},
        {"Enter", "Enter", "Enter", kNone, {13}},
        {"keypad Enter", "Enter", "NumpadEnter", kNone, {13}},
        {"Ctrl+Enter", "Enter", "Enter", kCtrl, {10}},
        {"Backspace", "Backspace", "Backspace", kNone, {8}},
        {"Ctrl+Backspace", "Backspace", "Backspace", kCtrl, {127}},
        {"Tab", "Tab", "Tab", kNone, {9}},
        {"Shift+Tab", "Tab", "Tab", kShift, {0, 0x0F}},
        {"Up", "ArrowUp", "ArrowUp", kNone, {0, 0x48}},
        {"Ctrl+Left", "ArrowLeft", "ArrowLeft", kCtrl, {0, 0x73}},
        {"Alt+Down", "ArrowDown", "ArrowDown", kAlt, {0, 0xA0}},
        {"Home", "Home", "Home", kNone, {0, 0x47}},
        {"Del", "Delete", "Delete", kNone, {0, 0x53}},
        {"keypad 8 without Num Lock", "ArrowUp", "Numpad8", kNone, {0, 0x48}},
        {"keypad 8 with Num Lock types", "8", "Numpad8", kNone, {'8'}},
        {"F1", "F1", "F1", kNone, {0, 0x3B}},
        {"Shift+F10", "F10", "F10", kShift, {0, 0x5D}},
        {"F12", "F12", "F12", kNone, {0, 0x86}},
        {"Alt+F12", "F12", "F12", kAlt, {0, 0x8C}},
        {"Ctrl+A", "a", "KeyA", kCtrl, {1}},
        {"Ctrl+Shift+Z", "Z", "KeyZ", kCtrl | kShift, {26}},
        {"Ctrl goes by the key's place", "z", "KeyY", kCtrl, {25}},
        {"Ctrl+[", "[", "BracketLeft", kCtrl, {27}},
        {"Ctrl+2, the NUL key", "2", "Digit2", kCtrl, {0, 0x03}},
        {"Alt+A", "a", "KeyA", kAlt, {0, 0x1E}},
        {"Alt+1", "1", "Digit1", kAlt, {0, 0x78}},
        {"Alt+0", "0", "Digit0", kAlt, {0, 0x81}},
        {"Alt+-", "-", "Minus", kAlt, {0, 0x82}},
        {"a modifier alone", "Shift", "ShiftLeft", kShift, {}},
        {"a dead key", "Dead", "BracketLeft", kNone, {}},
        {"a key the browser cannot name", "Unidentified", "", kNone, {}},
        {"Meta with a letter", "c", "KeyC", kMeta, {}},
        {"two characters", "ab", "KeyA", kNone, {}},
        {"a malformed character", "\xC3", "KeyA", kNone, {}},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails; the label tells
    // which case it was.
    for (const KeyCase& c : cases) {
        const qx::PageKey k = qx::map_page_key(c.key, c.code, c.mods);
        // A press that yields no bytes must not be a hotkey either, so a lone Shift or a dead key
        // has no effect at all.
        EXPECT_EQ(k.hotkey, PageHotkey::None) << c.what;
        // Comparing vectors checks the length too, so a missing leading 0 or an extra byte fails.
        EXPECT_EQ(bytes_of(k), c.bytes) << c.what;
    }
}

// A press goes either to the page or to the program. The modifier decides: Alt+Enter is Fullscreen
// here, while Ctrl+Enter gives byte 10 in the table above.
TEST(WebKeys, HotkeysAreThePagesAndGiveNoBytes) {
    const struct {
        const char* key;
        const char* code;
        unsigned mods;
        PageHotkey hotkey;
    } cases[] = {
        {"Enter", "Enter", kAlt, PageHotkey::Fullscreen},
        {"Enter", "NumpadEnter", kAlt, PageHotkey::Fullscreen},
        {"F5", "F5", kCtrl, PageHotkey::Screenshot},
        {"F11", "F11", kCtrl, PageHotkey::Slower},
        {"F12", "F12", kCtrl | kShift, PageHotkey::Faster},
    };
    for (const auto& c : cases) {
        const qx::PageKey k = qx::map_page_key(c.key, c.code, c.mods);
        EXPECT_EQ(k.hotkey, c.hotkey) << c.key;
        // The count must be 0 as well, or the program would also receive the key the page acted
        // on.
        EXPECT_EQ(k.count, 0) << c.key;
    }
    // Without their modifier they are the program's keys.
    EXPECT_EQ(bytes_of(qx::map_page_key("F5", "F5", kNone)), (std::vector<uint8_t>{0, 0x3F}));
}

}  // namespace
