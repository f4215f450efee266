// The window's keys as the programs know them: DOS key bytes (an extended key is 0 and then its
// scan code) and the host's own hotkeys, which never reach the program.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/core/host_keys.h"

namespace qx {

// What a key press gives (key an SDL key code, mod its modifier bits), by the host-key table: the
// keypad's keys are its named keys while Num Lock is off, Alt with a character key is left Alt
// only (right Alt is AltGr on many layouts), and Ctrl+Alt+F5 and Ctrl+Shift+F5 record. Keys that
// type a character otherwise give nothing here (count 0): their text input carries them.
KeyBytes map_sdl_key(int32_t key, uint16_t mod);

// The code page 437 bytes of text typed as UTF-8; characters the code page lacks and malformed
// sequences are dropped.
std::vector<uint8_t> sdl_text_to_cp437(std::string_view utf8);

}  // namespace qx
