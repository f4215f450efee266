// One strict UTF-8 for every reader of it: the decoder itself, key scripts (QX_KEYS), the keys a
// terminal sends and the text a window types all take the same characters and refuse the same
// malformed forms (a longer form than needed would hide what it stands for).
#include "platform/core/utf8.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/core/keyscript.h"
#include "platform/core/term_keys.h"
#include "platform/display/sdl/sdl_keys.h"

namespace {

struct Malformed {
    const char* what;
    std::string bytes;
};

const Malformed kMalformed[] = {
    {"A in two bytes", "\xC1\x81"},
    {"NUL in two bytes", std::string("\xC0\x80", 2)},
    {"A in three bytes", "\xE0\x81\x81"},
    {"e acute in three bytes", "\xE0\x83\xA9"},
    {"euro sign in four bytes", "\xF0\x82\x82\xAC"},
    {"a surrogate", "\xED\xA0\x80"},
    {"past U+10FFFF", "\xF4\x90\x80\x80"},
    {"a lead byte no character has", "\xF8\x88\x80\x80\x80"},
    {"a stray continuation byte", "\x81"},
    {"a character cut short", "\xE2\x94"},
};

TEST(Utf8, DecodesEachLengthAndEncodesItBack) {
    const std::pair<std::string, char32_t> cases[] = {
        {"A", U'A'},
        {"\xC3\xA9", U'\u00E9'},
        {"\xE2\x94\x80", U'\u2500'},
        {"\xF0\x9F\x98\x80", U'\U0001F600'},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF'},
    };
    for (const auto& [bytes, want] : cases) {
        size_t at = 0;
        char32_t cp = 0;
        EXPECT_TRUE(qx::decode_utf8(bytes, at, cp)) << bytes;
        EXPECT_EQ(cp, want);
        EXPECT_EQ(at, bytes.size());
        std::string encoded;
        qx::append_utf8(encoded, want);
        EXPECT_EQ(encoded, bytes);
    }
}

TEST(Utf8, EveryReaderRefusesTheSameMalformedForms) {
    for (const Malformed& m : kMalformed) {
        SCOPED_TRACE(m.what);
        // The decoder: no character, and only the lead byte used up
        size_t at = 0;
        char32_t cp = 0;
        EXPECT_FALSE(qx::decode_utf8(m.bytes, at, cp));
        EXPECT_EQ(at, 1u);
        // A key script: the item is refused
        std::string error;
        EXPECT_FALSE(qx::parse_key_script("0:" + m.bytes, error));
        // A terminal: no key but the one typed after
        qx::TermKeyDecoder decoder;
        std::deque<uint8_t> keys;
        const std::string typed = m.bytes + "b";
        decoder.feed({reinterpret_cast<const uint8_t*>(typed.data()), typed.size()}, 0, keys);
        decoder.finish(keys);
        EXPECT_EQ(std::vector<uint8_t>(keys.begin(), keys.end()), std::vector<uint8_t>{'b'});
#ifdef QX_HAVE_SDL
        // A window's text input: only the character after
        EXPECT_EQ(qx::sdl_text_to_cp437(typed), std::vector<uint8_t>{'b'});
#endif
    }
}

TEST(Utf8, EveryReaderTakesTheSameCharacters) {
    // e acute is byte 0x82 of code page 437; the box piece 0xC4
    const std::pair<std::string, uint8_t> cases[] = {{"\xC3\xA9", 0x82}, {"\xE2\x94\x80", 0xC4}};
    for (const auto& [bytes, byte] : cases) {
        std::string error;
        const auto script = qx::parse_key_script("0:" + bytes, error);
        ASSERT_TRUE(script) << error;
        EXPECT_EQ(script->at(0).bytes, std::vector<uint8_t>{byte});
        qx::TermKeyDecoder decoder;
        std::deque<uint8_t> keys;
        decoder.feed({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, 0, keys);
        EXPECT_EQ(std::vector<uint8_t>(keys.begin(), keys.end()), std::vector<uint8_t>{byte});
#ifdef QX_HAVE_SDL
        EXPECT_EQ(qx::sdl_text_to_cp437(bytes), std::vector<uint8_t>{byte});
#endif
    }
}

}  // namespace
