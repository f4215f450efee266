// A name from the command line on its way to the terminal: whatever its bytes, what is written is
// well-formed UTF-8 holding no control at all, and a name that is well-formed UTF-8 without
// controls is written unchanged; in code page 437, no C0 control or DEL is written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/charset.h"

namespace {

// Decodes well-formed UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF) and calls
// each(code point) for every character; false at the first malformed byte.
template <typename Each>
bool decode(std::string_view s, Each each) {
    size_t i = 0;
    while (i < s.size()) {
        const auto lead = static_cast<uint8_t>(s[i++]);
        int extra = 0;
        char32_t cp = 0, min = 0;
        if (lead < 0x80)
            cp = lead;
        else if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1, cp = lead & 0x1Fu, min = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2, cp = lead & 0x0Fu, min = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3, cp = lead & 0x07u, min = 0x10000;
        else
            return false;
        for (int k = 0; k < extra; ++k) {
            if (i >= s.size() || (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (static_cast<uint8_t>(s[i++]) & 0x3Fu);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        each(cp);
    }
    return true;
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string out = qx::name_to_output(name, qx::Charset::Utf8);
    bool harmless = true;
    if (!decode(out, [&](char32_t cp) { harmless = harmless && !is_control(cp); }))
        __builtin_trap();
    if (!harmless) __builtin_trap();

    bool plain_text = true;
    const bool well_formed =
        decode(name, [&](char32_t cp) { plain_text = plain_text && !is_control(cp); });
    if (well_formed && plain_text && out != name) __builtin_trap();

    // cp437: no C0 control or DEL is left, and a name without them passes unchanged.
    const std::string raw = qx::name_to_output(name, qx::Charset::Cp437);
    bool has_control = false;
    for (const char ch : name)
        has_control = has_control || static_cast<uint8_t>(ch) < 0x20 || ch == 0x7F;
    for (const char ch : raw)
        if (static_cast<uint8_t>(ch) < 0x20 || ch == 0x7F) __builtin_trap();
    if (!has_control && raw != name) __builtin_trap();
    return 0;
}
