// Code page 437 <-> Unicode, from the one table in cp437_table.h.
#include "platform/core/charset.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

#include "platform/core/cp437_table.h"
#include "platform/core/error_line.h"
#include "platform/core/quote.h"
#include "platform/core/utf8.h"

namespace qx {

namespace {

// Code points that are not in the table but plainly mean one of its bytes: what a user may type
// or a font may hold for the same glyph.
constexpr std::array<std::pair<char32_t, uint8_t>, 7> kAlternates = {{
    {0x03B2, 0xE1},  // Greek beta for the sharp s
    {0x03BC, 0xE6},  // Greek mu for the micro sign
    {0x2126, 0xEA},  // ohm sign for omega
    {0x2205, 0xED},  // empty set for phi
    {0x2208, 0xEE},  // element of for epsilon
    {0x25B6, 0x10},  // right-pointing triangle
    {0x25C0, 0x11},  // left-pointing triangle
}};

// (code point, byte), sorted by code point, for the reverse lookup.
using Reverse = std::array<std::pair<char32_t, uint8_t>, 256 + 32 + kAlternates.size()>;

const Reverse& reverse_table() {
    static const Reverse table = [] {
        Reverse r{};
        size_t n = 0;
        for (int b = 0; b < 256; ++b)
            r[n++] = {kCp437Glyphs[static_cast<size_t>(b)], static_cast<uint8_t>(b)};
        // The control characters themselves (Enter, Esc, Tab, ...) are their own bytes too.
        for (int b = 1; b < 0x20; ++b)
            r[n++] = {static_cast<char32_t>(b), static_cast<uint8_t>(b)};
        r[n++] = {0x7F, 0x7F};
        for (const auto& alt : kAlternates)
            r[n++] = alt;
        std::sort(r.begin(), r.end());
        return r;
    }();
    return table;
}

// The control bytes the PC console acted on (bell, backspace, tab, line feed, carriage return):
// the terminal receives them as controls. Every other byte is shown as its glyph, so that nothing
// a program prints (a byte read from a port, a file name) can command the terminal.
bool passes_as_control(uint8_t b) {
    return b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D;
}

// Byte b shown as its code page 437 glyph in UTF-8, control bytes included.
void append_glyph(std::string& out, uint8_t b) {
    if (b == 0x00)
        out += ' ';  // the null character's glyph is a blank cell
    else
        append_utf8(out, kCp437Glyphs[b]);
}

// Byte b written as code page 437 text in UTF-8.
void append_cp437_glyph(std::string& out, uint8_t b) {
    if (passes_as_control(b))
        out += static_cast<char>(b);
    else
        append_glyph(out, b);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

char32_t cp437_to_unicode(uint8_t b) {
    return kCp437Glyphs[b];
}

int unicode_to_cp437(char32_t cp) {
    const auto& rev = reverse_table();
    auto it = std::lower_bound(rev.begin(), rev.end(), std::pair<char32_t, uint8_t>{cp, 0});
    if (it == rev.end() || it->first != cp) return -1;
    return it->second;
}

std::string cp437_to_output(std::string_view bytes, Charset charset) {
    if (charset == Charset::Cp437) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes)
        append_cp437_glyph(out, static_cast<uint8_t>(ch));
    return out;
}

std::string name_to_output(std::string_view bytes, Charset charset) {
    std::string out;
    if (charset == Charset::Cp437) {
        // A code page 437 terminal has no byte for the glyph of a control but the control itself:
        // each is written as the quoting writes it.
        for (const char ch : bytes) {
            const auto b = static_cast<uint8_t>(ch);
            if (b < 0x20 || b == 0x7F)
                out += quoted(std::string_view(&ch, 1));
            else
                out += ch;
        }
        return out;
    }
    out.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t start = at;
        char32_t cp = 0;
        const bool ok = decode_utf8(bytes, at, cp);
        // C0 controls, DEL and C1 controls (U+0080-U+009F) are controls too.
        if (!ok || cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) {
            append_glyph(out, static_cast<uint8_t>(bytes[start]));
            at = start + 1;
        } else {
            out.append(bytes.substr(start, at - start));
        }
    }
    return out;
}

std::optional<Charset> parse_charset(std::string_view value) {
    if (equals_ignoring_case(value, "utf-8") || equals_ignoring_case(value, "utf8"))
        return Charset::Utf8;
    if (equals_ignoring_case(value, "cp437")) return Charset::Cp437;
    return std::nullopt;
}

std::optional<Charset> charset_from_environment(std::string& refusal) {
    const char* value = std::getenv("QX_CHARSET");
    if (value == nullptr || *value == '\0') return Charset::Utf8;
    if (auto charset = parse_charset(value)) return *charset;
    refusal = "QX_CHARSET: unknown value '" + quoted(value) + "' (use utf-8 or cp437)";
    return std::nullopt;
}

void check_console_setting(int status) {
    std::string refusal;
    if (!charset_from_environment(refusal)) refuse(status, "%s", refusal.c_str());
}

}  // namespace qx
