// A web page's keys as the programs know them: DOS key bytes (an extended key is 0 and then its
// scan code) and the page's own hotkeys, which never reach the program. Pure: it works on the
// names a browser gives a key press, so it builds and is tested anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace qx {

enum class PageHotkey { None, Fullscreen, Screenshot, Slower, Faster };

// The modifier state of a key press, as bits.
enum PageKeyMods : unsigned {
    kModShift = 1,
    kModCtrl = 2,
    kModAlt = 4,
    kModAltGraph = 8,  // the key typed through AltGr
    kModMeta = 16,
};

struct PageKey {
    PageHotkey hotkey = PageHotkey::None;  // a hotkey: count is then 0
    int count = 0;                         // 0: the press gives the program nothing
    std::array<uint8_t, 2> bytes{};
};

// What a key press gives, from its `key` (the character typed, or the key's name) and `code`
// (the physical key): Alt+Enter, Ctrl+F5, Ctrl+F11 and Ctrl+F12 are hotkeys; Esc, Enter,
// Backspace, Tab, the arrows, Home, End, PgUp, PgDn, Ins, Del (the keypad's too while Num Lock is
// off) and F1-F12 give their DOS bytes in their Shift, Ctrl and Alt forms; Ctrl+letter gives 1-26,
// Alt+letter, digit or punctuation 0 and the key's scan code; a typed character gives its code
// page 437 byte. Presses with the Meta key, characters the code page lacks and keys with no DOS
// meaning give nothing.
PageKey map_page_key(std::string_view key, std::string_view code, unsigned mods);

}  // namespace qx
