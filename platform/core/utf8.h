// UTF-8, strictly: the shortest form only, no surrogates, nothing past U+10FFFF. Every piece of qx
// that reads UTF-8 (typed keys, window text, key scripts, font tables) decodes it here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qx {

// How many bytes the character that lead starts takes (1..4), or 0 when no well-formed character
// starts with lead (a continuation byte, 0xC0, 0xC1, 0xF5 and above).
int utf8_length(uint8_t lead);

// Decodes the character at bytes[at] into cp and moves at past it. When the bytes there are no
// well-formed character (cut short, overlong, a surrogate, past U+10FFFF, a stray continuation
// byte), returns false and moves at past the lead byte only.
bool decode_utf8(std::span<const uint8_t> bytes, size_t& at, char32_t& cp);
bool decode_utf8(std::string_view text, size_t& at, char32_t& cp);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t cp);

}  // namespace qx
