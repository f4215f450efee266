// The window's keys as the programs know them: DOS key bytes (an extended key is 0 and then its
// scan code) and the host's own hotkeys, which never reach the program.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qx {

enum class HostKey { None, Fullscreen, Screenshot, Record, Slower, Faster };

struct KeyBytes {
    HostKey host = HostKey::None;  // a hotkey: count is then 0
    int count = 0;                 // 0: the press gives the program nothing (its text input may)
    std::array<uint8_t, 2> bytes{};
};

// What a key press gives (key an SDL key code, mod its modifier bits): Alt+Enter, Ctrl+F5,
// Ctrl+Alt+F5 (and Ctrl+Shift+F5), Ctrl+F11 and Ctrl+F12 are hotkeys; Esc, Enter, Backspace, Tab,
// the arrows, Home, End, PgUp, PgDn, Ins, Del (the keypad's too while Num Lock is off) and F1-F12
// give their DOS bytes in their Shift, Ctrl and Alt forms; Ctrl+letter gives 1-26 and left
// Alt+letter, digit or punctuation 0 and the key's scan code. Keys that type a character otherwise
// give nothing here: their text input carries them.
KeyBytes map_sdl_key(int32_t key, uint16_t mod);

// The code page 437 bytes of text typed as UTF-8; characters the code page lacks and malformed
// sequences are dropped.
std::vector<uint8_t> sdl_text_to_cp437(std::string_view utf8);

}  // namespace qx
