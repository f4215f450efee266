// Code page 437 <-> Unicode, for console output and key input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

// What console output is written in (QX_CHARSET).
enum class Charset { Utf8, Cp437 };

// The Unicode code point that code page 437 byte b stands for as a glyph (0x00 -> U+0000,
// 0x01 -> U+263A ... 0x7F -> U+2302, 0x80 -> U+00C7 ... 0xFF -> U+00A0).
char32_t cp437_to_unicode(uint8_t b);
// The code page 437 byte of a code point, or -1 when the code page has none.
int unicode_to_cp437(char32_t cp);

// Console output of code page 437 bytes: in Utf8, every byte becomes the UTF-8 of its glyph (NUL a
// space, ESC the arrow U+2190) but for BEL, BS, TAB, LF and CR, which pass as controls. In Cp437,
// the bytes pass unchanged.
std::string cp437_to_output(std::string_view bytes, Charset charset);

// Console output of a name from the command line, which is text of the user's charset, not of
// code page 437: in Utf8, each UTF-8 character passes as given, while each control character
// (C0 with bell, backspace, tab, line feed and return, DEL, C1) and each byte that is not part of
// a well-formed UTF-8 character is written as the UTF-8 of that byte's code page 437 glyph. In
// Cp437, every byte passes unchanged but the controls (C0 and DEL), which are written with the
// escapes of quoted() (\x1b, \n, ...): a name never commands the terminal.
std::string name_to_output(std::string_view bytes, Charset charset);

// The value of QX_CHARSET: utf-8 (or utf8) or cp437, in any case; nothing for any other.
std::optional<Charset> parse_charset(std::string_view value);

// The charset chosen by QX_CHARSET (utf-8 when unset or empty). An unknown value gives nothing,
// with refusal set to one line naming the setting and the value (without the program's name):
// each program refuses it with a status of its own.
std::optional<Charset> charset_from_environment(std::string& refusal);

// QX_CHARSET, which the console stream reads before main, checked at a program's start: an
// unknown value is refused with one line on standard error naming the program, and the program
// ends at once with status (2 for the platform's programs; the patchers give their own failure
// statuses).
void check_console_setting(int status);

}  // namespace qx
