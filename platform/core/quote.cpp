/*
 * Escapes a value for a one-line message and keeps the result within the size limit. The main loop
 * takes one piece at a time, a plain byte, an escape or a whole UTF-8 character, and remembers the
 * last point at which the text could be cut with room for the marker.
 */
#include "platform/core/quote.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qx {
namespace {

// Five bytes hold the backslash, the x, two digits and the closing NUL.
void append_hex(std::string& out, uint8_t byte) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02x", byte);
    out += buf;
}

// The length of the valid UTF-8 sequence of a printable character at the start of s (no C1
// control, no surrogate, no overlong form), or 0.
size_t printable_utf8(std::string_view s) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t lead = b(0);
    size_t length = 0;
    char32_t cp = 0;
    // Starting at 0xC2 leaves out 0xC0 and 0xC1, which could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // The smallest code point that needs this length: E0 80 80 decodes to 0, below 0x800, and is
    // refused as overlong.
    const char32_t min = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // C2 85 decodes to 0x85 and gives 0, so the caller escapes its two bytes one by one, as
    // \xc2\x85.
    if (cp <= 0x9F) return 0;  // the C1 controls
    return length;
}

}  // namespace

std::string quoted(std::string_view value) {
    constexpr std::string_view kCut = "...";
    std::string out;
    out.reserve(std::min(value.size(), kQuotedLimit));
    size_t keep = 0;  // what stays of out when it is cut: whole pieces, with room for the marker
    while (!value.empty()) {
        const auto c = static_cast<uint8_t>(value[0]);
        size_t used = 1;
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else if (c >= 0x80 && (used = printable_utf8(value)) > 0) {
                    out.append(value.substr(0, used));
                } else {
                    // The failed test above left used at 0; without this reset nothing would be
                    // removed from value and the loop would not end.
                    used = 1;
                    append_hex(out, c);
                }
        }
        value.remove_prefix(used);
        // The marker takes 3 of the 200 bytes, so keep stops at the last piece ending by 197. Text
        // of exactly 200 bytes stays whole, as only a longer one is cut.
        if (out.size() <= kQuotedLimit - kCut.size()) keep = out.size();
        if (out.size() > kQuotedLimit) {
            out.resize(keep);
            out += kCut;
            break;
        }
    }
    return out;
}

}  // namespace qx
