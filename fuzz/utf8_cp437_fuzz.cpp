// Typed text as UTF-8, from the terminal and from the window: both paths give the code page 437
// bytes a strict UTF-8 reading gives, dropping whatever is malformed or not in the code page.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/core/charset.h"
#include "platform/core/term_keys.h"
#ifdef QX_HAVE_SDL
#include "platform/display/sdl/sdl_keys.h"
#endif

namespace {

// Well-formed UTF-8 as the standard defines it: shortest forms only, no surrogates, nothing past
// U+10FFFF. A malformed sequence is dropped up to the byte that breaks it, which is read afresh.
std::vector<uint8_t> reference(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < size) {
        const uint8_t lead = data[i++];
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, cp = lead & 0x1Fu, min = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, cp = lead & 0x0Fu, min = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, cp = lead & 0x07u, min = 0x10000;
        } else {
            continue;
        }
        bool ok = true;
        for (int k = 0; k < extra; ++k) {
            if (i >= size || (data[i] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (data[i++] & 0x3Fu);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
        if (const int b = qx::unicode_to_cp437(cp); b > 0) out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Text only: control bytes and Esc are keys of their own to the terminal decoder.
    for (size_t i = 0; i < size; ++i)
        if (data[i] < 0x20 || data[i] == 0x7F) return 0;
    const std::vector<uint8_t> expected = reference(data, size);

    qx::TermKeyDecoder decoder;
    std::deque<uint8_t> keys;
    decoder.feed({data, size}, 0, keys);
    decoder.finish(keys);
    if (!std::equal(keys.begin(), keys.end(), expected.begin(), expected.end())) __builtin_trap();

#ifdef QX_HAVE_SDL
    const std::vector<uint8_t> typed =
        qx::sdl_text_to_cp437(std::string_view(reinterpret_cast<const char*>(data), size));
    if (typed != expected) __builtin_trap();
#endif

    // Every byte given back stands for a code point that maps to it again.
    for (uint8_t b : expected)
        if (qx::unicode_to_cp437(qx::cp437_to_unicode(b)) != b) __builtin_trap();
    return 0;
}
