// A key press on a host with a keyboard of its own (a window, a web page) in DOS terms: each
// backend says which key it was and which modifiers counted, in the words below, and this one
// table gives the DOS key bytes (an extended key is 0 and then its scan code) or the host's own
// hotkey, which never reaches the program.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/dos_keys.h"

namespace qx {

enum class Hotkey { None, Fullscreen, Screenshot, Record, Slower, Faster };

// A key a host names, as opposed to the main block's character keys: Esc, Enter (the keypad's
// too), Backspace, Tab, or one of the DOS key table's extended keys. Tables give either kind
// directly ({..., NamedKey::Tab}, {..., ExtendedKey::F1}).
struct NamedKey {
    enum Kind : uint8_t { None, Escape, Enter, Backspace, Tab, Extended };
    Kind kind = None;
    ExtendedKey extended = ExtendedKey::Up;  // with Extended

    constexpr NamedKey() = default;
    constexpr NamedKey(Kind k) : kind(k) {}  // NOLINT(google-explicit-constructor)
    constexpr NamedKey(ExtendedKey e)        // NOLINT(google-explicit-constructor)
        : kind(Extended), extended(e) {}
    bool operator==(const NamedKey&) const = default;
};

struct HostKeyPress {
    NamedKey named = NamedKey::None;
    // Otherwise the main block's character key, as its unshifted byte ('a', '1', '-'); 0 for none.
    uint8_t ascii = 0;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;       // with the named keys and the hotkeys
    bool char_alt = false;  // the Alt that counts with the character keys (never AltGr)
    bool records = false;   // the host has a recording hotkey (Ctrl+Alt+F5, Ctrl+Shift+F5)
};

struct KeyBytes {
    Hotkey host = Hotkey::None;  // a hotkey: count is then 0
    int count = 0;               // 0: the press gives the program nothing here
    std::array<uint8_t, 2> bytes{};
};

// What a press gives: Alt+Enter, Ctrl+F5, Ctrl+Alt+F5 and Ctrl+Shift+F5 (where the host
// records), Ctrl+F11 and Ctrl+F12 are hotkeys; Esc, Enter, Backspace, Tab, the arrows, Home, End,
// PgUp, PgDn, Ins, Del and F1-F12 give their DOS bytes in their Shift, Ctrl and Alt forms;
// Ctrl+letter gives 1-26 and Alt+letter, digit or punctuation 0 and the key's scan code. A
// character key otherwise gives nothing: what it types is the host's to say.
KeyBytes map_host_key(const HostKeyPress& press);

}  // namespace qx
