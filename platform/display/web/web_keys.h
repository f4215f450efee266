// A web page's keys as the programs know them: DOS key bytes (an extended key is 0 and then its
// scan code) and the page's own hotkeys, which never reach the program. Pure: it works on the
// names a browser gives a key press, so it builds and is tested anywhere.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/host_keys.h"

namespace qx {

// The modifier state of a key press, as bits.
enum PageKeyMods : unsigned {
    kModShift = 1,
    kModCtrl = 2,
    kModAlt = 4,
    kModAltGraph = 8,  // the key typed through AltGr
    kModMeta = 16,
};

// What a key press gives, from its `key` (the character typed, or the key's name, which the
// keypad gives too while Num Lock is off) and `code` (the physical key), by the host-key table:
// Alt and Ctrl with a character key go by the key's place, AltGr (or Ctrl and Alt together)
// types, and the page has no recording hotkey. A typed character gives its code page 437 byte.
// Presses with the Meta key, characters the code page lacks and keys with no DOS meaning give
// nothing.
KeyBytes map_page_key(std::string_view key, std::string_view code, unsigned mods);

}  // namespace qx
