/*
 * Runs key script text through qx::parse_key_script and checks the timed keys that come back. A
 * script is a comma-separated list of time:key items, and each becomes a time in nanoseconds with
 * the bytes of that key. The tests cover single items, ordering, then refusals, which return
 * nothing and fill the error text.
 */
#include "platform/core/keyscript.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(KeyScript, ParsesEveryKindOfKey) {
    struct Case {
        const char* script;
        int64_t at_ns;
        Bytes bytes;
    };
    // Times are in milliseconds and may have a fraction, so 1.5 gives 1'500'000 ns. Arrows and
    // function keys give two bytes, a 0 and then a code, while 0x00 gives a single zero byte. In
    // "7::" the second colon is the key itself.
    const Case cases[] = {
        {"0:a", 0, {'a'}},
        {"100:esc", 100'000'000, {27}},
        {"1.5:enter", 1'500'000, {13}},
        {"7:space", 7'000'000, {32}},
        {"7:tab", 7'000'000, {9}},
        {"7:bs", 7'000'000, {8}},
        {"7:up", 7'000'000, {0, 0x48}},
        {"7:DOWN", 7'000'000, {0, 0x50}},
        {"7:left", 7'000'000, {0, 0x4B}},
        {"7:right", 7'000'000, {0, 0x4D}},
        {"7:f1", 7'000'000, {0, 0x3B}},
        {"7:f10", 7'000'000, {0, 0x44}},
        {"7:f12", 7'000'000, {0, 0x86}},
        {"7:0xe0", 7'000'000, {0xE0}},
        {"7:0x00", 7'000'000, {0x00}},
        {"7:\xC3\xB1", 7'000'000, {0xA4}},  // ñ in UTF-8
        {"7::", 7'000'000, {':'}},
        {"7:x", 7'000'000, {'x'}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto keys = qx::parse_key_script(c.script, error);
        ASSERT_TRUE(keys) << c.script << ": " << error;
        ASSERT_EQ(keys->size(), 1u) << c.script;
        EXPECT_EQ((*keys)[0].at_ns, c.at_ns) << c.script;
        EXPECT_EQ((*keys)[0].bytes, c.bytes) << c.script;
    }
}

TEST(KeyScript, KeepsTimeOrderAndTheOrderOfEqualTimes) {
    std::string error;
    auto keys = qx::parse_key_script("50:b,10:a,50:c,20:esc", error);
    ASSERT_TRUE(keys) << error;
    std::string order;
    // Escape is written as E to keep the result printable; b before c shows that equal times keep
    // script order.
    for (const auto& k : *keys)
        order += static_cast<char>(k.bytes[0] == 27 ? 'E' : k.bytes[0]);
    EXPECT_EQ(order, "aEbc");
}

TEST(KeyScript, RefusesMalformedItems) {
    for (const char* bad : {"", "a", "10", "10:", ":a", "-5:a", "x:a", "10:esq", "10:ab", "10:0xg1",
                            "1e400:a", "10:a,,20:b", "10:a,", "nan:a",
                            "10:\xE2\x82\xAC" /* the euro sign has no code page 437 byte */}) {
        std::string error;
        EXPECT_FALSE(qx::parse_key_script(bad, error)) << "accepted '" << bad << "'";
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
