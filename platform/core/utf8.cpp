/*
 * Converts between UTF-8 bytes and code points. Decoding takes the length from the lead byte,
 * gathers six bits from each continuation byte, then checks the finished value. On failure cp is
 * left untouched and at has moved by one, so a caller looping over bad input still advances; at or
 * past the end, at stays put.
 */
#include "platform/core/utf8.h"

namespace qx {

int utf8_length(uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    // Some sequences led by 0xE0, 0xED, 0xF0 or 0xF4 are still malformed; decode_utf8 finds those
    // by their value.
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

bool decode_utf8(std::span<const uint8_t> bytes, size_t& at, char32_t& cp) {
    if (at >= bytes.size()) return false;
    const uint8_t lead = bytes[at];
    const int length = utf8_length(lead);
    const size_t start = at;
    ++at;  // whatever follows, the lead byte is used up
    if (length == 0) return false;
    if (length == 1) {
        cp = lead;
        return true;
    }
    // Indexed by length: a value below its entry had a shorter form. E0 80 80 gives 0, below
    // 0x800, and is refused.
    static constexpr char32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
    // AC starts as 2 and grows to 0x82, then 0x20AC.
    char32_t value = lead & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
        const size_t i = start + static_cast<size_t>(k);
        if (i >= bytes.size() || (bytes[i] & 0xC0) != 0x80) return false;
        value = (value << 6) | (bytes[i] & 0x3Fu);
    }
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    cp = value;
    at = start + static_cast<size_t>(length);
    return true;
}

bool decode_utf8(std::string_view text, size_t& at, char32_t& cp) {
    return decode_utf8(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), at,
        cp);
}

// The ranges choose only the length, so the caller must pass a valid code point.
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

}  // namespace qx
