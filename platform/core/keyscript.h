// Key scripts (QX_KEYS): comma-separated items T:K, T a program time in ms, K a key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct ScriptedKey {
    int64_t at_ns = 0;           // program time at which the key becomes waiting
    std::vector<uint8_t> bytes;  // one byte, or 0 and the scan code of an extended key
};

// Parses a script. K is one character (UTF-8, mapped to code page 437), a name (esc, enter, space,
// tab, bs, up, down, left, right, home, end, pgup, pgdn, ins, del, f1..f12) or 0xNN for a raw
// byte. Items come out in time order (items of the same time keep their order). On a malformed
// item returns nothing and says why.
std::optional<std::vector<ScriptedKey>> parse_key_script(std::string_view script,
                                                         std::string& error);

}  // namespace qx
