/*
 * Turns the text of a key script into a list of timed key bytes. The parser walks from comma to
 * comma, splits each item at its colon, checks the time, and then tries the key as a raw hex byte,
 * a name and a single character, in that order. The first bad item ends the parse with its reason
 * in error and no list. The list is sorted only once the whole text has been read.
 */
#include "platform/core/keyscript.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "platform/core/charset.h"
#include "platform/core/dos_keys.h"
#include "platform/core/quote.h"
#include "platform/core/utf8.h"

namespace qx {
namespace {

// Decodes one whole UTF-8 character; false unless text is exactly one well-formed character.
bool single_utf8(std::string_view text, char32_t& cp) {
    size_t at = 0;
    return decode_utf8(text, at, cp) && at == text.size();
}

}  // namespace

std::optional<std::vector<ScriptedKey>> parse_key_script(std::string_view script,
                                                         std::string& error) {
    std::vector<ScriptedKey> keys;
    size_t start = 0;
    // With <= an empty script, or the empty piece after a last comma as in "100:a,", still makes
    // one turn and is refused as an item without a colon.
    while (start <= script.size()) {
        size_t comma = script.find(',', start);
        // A lone comma key ("100:,") is not expressible; 0x2c stands for it.
        std::string_view item = script.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        auto bad = [&](const std::string& why) {
            error = "bad item '" + quoted(item) + "' (" + why + ")";
            return std::nullopt;
        };
        // Only the first colon splits, so "100::" is the colon key at 100 ms.
        size_t colon = item.find(':');
        if (colon == std::string_view::npos) return bad("expected time:key, such as 100:esc");
        std::string time_text(item.substr(0, colon));
        std::string_view key = item.substr(colon + 1);
        // strtod sets errno only on failure, so an old value would look like an error here.
        errno = 0;
        char* end = nullptr;
        double ms = time_text.empty() ? -1 : std::strtod(time_text.c_str(), &end);
        // The digit test refuses what strtod would take: leading blanks, a sign, "inf" and "nan".
        // The limit of 1e12 ms is 1e18 ns, which still fits in an int64_t.
        if (time_text.empty() || errno != 0 || end != time_text.c_str() + time_text.size() ||
            !(ms >= 0) || ms > 1e12 || !std::isdigit(static_cast<unsigned char>(time_text[0])))
            return bad("the time must be a number of ms");
        ScriptedKey sk;
        sk.at_ns = std::llround(ms * 1e6);
        char32_t cp = 0;
        // "0x0d" gives the byte 13; exactly two hex digits are needed, so "0x1" is not taken here.
        if (key.size() == 4 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X') &&
            std::isxdigit(static_cast<unsigned char>(key[2])) &&
            std::isxdigit(static_cast<unsigned char>(key[3]))) {
            sk.bytes = {static_cast<uint8_t>(
                std::strtoul(std::string(key.substr(2)).c_str(), nullptr, 16))};
        } else if (const NamedKeyBytes named = key_by_name(key); named.count > 0) {
            sk.bytes.assign(named.bytes, named.bytes + named.count);
        } else if (single_utf8(key, cp)) {
            int b = unicode_to_cp437(cp);
            if (b < 0) return bad("the character has no code page 437 byte");
            sk.bytes = {static_cast<uint8_t>(b)};
        } else {
            return bad(key.empty() ? "no key after the colon" : "unknown key name");
        }
        keys.push_back(std::move(sk));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Stable, so that two keys given for the same time are typed in the order written.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ScriptedKey& a, const ScriptedKey& b) { return a.at_ns < b.at_ns; });
    return keys;
}

}  // namespace qx
