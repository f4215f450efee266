// Code page 437 <-> Unicode. The upper half comes from the C library's converter, so qx agrees
// with every other tool on the machine; the glyphs of the control bytes are not a character set
// matter (a converter maps 0x01 to U+0001) but how the screen showed them, so they are our own.
#include "platform/core/charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qx {

namespace {

// The glyphs of 0x00-0x1F as the display adapter drew them; 0x00 stays the null character.
constexpr std::array<char32_t, 32> kLowGlyphs = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
constexpr char32_t kDelGlyph = 0x2302;  // 0x7F, the house

// 0x80-0xFF, used only when the C library cannot convert (a system without its gconv modules).
constexpr std::array<char32_t, 128> kHighFallback = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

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

// One UTF-32 code point from the C library's CP437 converter, or 0 when it has none.
char32_t iconv_one(iconv_t cd, uint8_t b) {
    char in_byte = static_cast<char>(b);
    std::array<char, 8> out{};
    char* in_ptr = &in_byte;
    size_t in_left = 1;
    char* out_ptr = out.data();
    size_t out_left = out.size();
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<size_t>(-1)) return 0;
    if (out_left != out.size() - 4) return 0;
    uint32_t cp = 0;
    std::memcpy(&cp, out.data(), sizeof cp);
    return static_cast<char32_t>(cp);
}

struct Tables {
    std::array<char32_t, 256> glyph{};
    // (code point, byte), sorted by code point, for the reverse lookup.
    std::array<std::pair<char32_t, uint8_t>, 256 + 32 + kAlternates.size()> reverse{};

    Tables() {
        for (int b = 0; b < 0x20; ++b)
            glyph[b] = kLowGlyphs[b];
        for (int b = 0x20; b < 0x7F; ++b)
            glyph[b] = static_cast<char32_t>(b);
        glyph[0x7F] = kDelGlyph;
        for (int b = 0x80; b < 0x100; ++b)
            glyph[b] = kHighFallback[b - 0x80];

        // UTF-32 in the machine's byte order, without a byte-order mark.
        iconv_t cd = iconv_open(
            std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE", "CP437");
        // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own error value
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            for (int b = 0x80; b < 0x100; ++b) {
                char32_t cp = iconv_one(cd, static_cast<uint8_t>(b));
                if (cp != 0) glyph[b] = cp;
            }
            iconv_close(cd);
        }

        size_t n = 0;
        for (int b = 0; b < 256; ++b)
            reverse[n++] = {glyph[b], static_cast<uint8_t>(b)};
        // The control characters themselves (Enter, Esc, Tab, ...) are their own bytes too.
        for (int b = 1; b < 0x20; ++b)
            reverse[n++] = {static_cast<char32_t>(b), static_cast<uint8_t>(b)};
        reverse[n++] = {0x7F, 0x7F};
        for (const auto& alt : kAlternates)
            reverse[n++] = alt;
        std::sort(reverse.begin(), reverse.end());
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

// The control bytes the PC console acted on (bell, backspace, tab, line feed, carriage return):
// the terminal receives them as controls. Every other byte is shown as its glyph, so that nothing
// a program prints (a byte read from a port, a file name) can command the terminal.
bool passes_as_control(uint8_t b) {
    return b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D;
}

// Byte b written as code page 437 text in UTF-8.
void append_cp437_glyph(std::string& out, uint8_t b) {
    if (passes_as_control(b))
        out += static_cast<char>(b);
    else if (b == 0x00)
        out += ' ';  // the null character's glyph is a blank cell
    else
        append_utf8(out, tables().glyph[b]);
}

// The length of the well-formed UTF-8 character at the start of s (no overlong form, no
// surrogate, nothing above U+10FFFF), or 0 when s does not start with one.
size_t utf8_length(std::string_view s) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    return length;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t cp437_to_unicode(uint8_t b) {
    return tables().glyph[b];
}

int unicode_to_cp437(char32_t cp) {
    const auto& rev = tables().reverse;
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
    if (charset == Charset::Cp437) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const size_t length = utf8_length(bytes);
        const auto lead = static_cast<uint8_t>(bytes[0]);
        // A C1 control (U+0080-U+009F, lead byte C2 and a second byte below A0) is a control too.
        const bool c1 = length == 2 && lead == 0xC2 && static_cast<uint8_t>(bytes[1]) < 0xA0;
        if (length == 0 || c1 || (length == 1 && (lead < 0x20 || lead == 0x7F))) {
            append_cp437_glyph(out, lead);
            bytes.remove_prefix(1);
        } else {
            out.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return out;
}

Charset charset_from_environment() {
    const char* value = std::getenv("QX_CHARSET");
    if (value == nullptr || *value == '\0') return Charset::Utf8;
    std::string_view v(value);
    if (equals_ignoring_case(v, "utf-8") || equals_ignoring_case(v, "utf8")) return Charset::Utf8;
    if (equals_ignoring_case(v, "cp437")) return Charset::Cp437;
    std::fprintf(stderr, "qx: QX_CHARSET: unknown value '%s' (use utf-8 or cp437)\n", value);
    std::exit(2);
}

}  // namespace qx
