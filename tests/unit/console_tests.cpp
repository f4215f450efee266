// The console services in-process, headless, on the virtual clock, with a key script.
#include "platform/api/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/runtime/runtime.h"

namespace {

const bool g_env = [] {
    setenv("QX_VIDEO", "none", 1);
    setenv("QX_CLOCK", "virtual", 1);
    setenv("QX_SPEED", "max", 1);
    setenv("QX_KEYS", "0:a,500:b,500:f1,900:esc", 1);
    return true;
}();

qx::Runtime& rt() {
    return qx::Runtime::get();
}

// In order: the script's keys are consumed as the program time moves on.
TEST(Console, KeysDelayAndPolling) {
    // Given the key at 0 ms waiting: kbhit reports it twice, consuming nothing.
    EXPECT_NE(kbhit(), 0);
    EXPECT_NE(kbhit(), 0);
    EXPECT_EQ(getch(), 'a');
    // No key waiting: each poll moves program time on by 10 µs.
    const int64_t t0 = rt().now_ns();
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(rt().now_ns() - t0, 2 * qx::kPollCostNs);
    // A delay moves it by exactly its length.
    delay(50);
    EXPECT_EQ(rt().now_ns() - t0, 2 * qx::kPollCostNs + 50'000'000);
    // getch with nothing waiting moves time to the next scripted key.
    EXPECT_EQ(getch(), 'b');
    EXPECT_EQ(rt().now_ns(), 500'000'000);
    // An extended key gives 0, then its scan code.
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(getch(), 0x3B);
    EXPECT_EQ(getch(), 27);
    EXPECT_EQ(rt().now_ns(), 900'000'000);
    // The script has run out: getch ends the program instead of hanging.
    EXPECT_EXIT(getch(), ::testing::ExitedWithCode(3), "no more keys");
}

TEST(Console, TextMemoryBoundsAndClrscr) {
    TextPtr screen = text_memory();
    screen[0] = 'Q';
    screen[3999] = 0x1F;
    // Writes outside the 4000 bytes are dropped, and reach nothing else of the machine (the
    // cursor's place lies right after the text bytes).
    rt().video_state().cursor_row = 3;
    rt().video_state().cursor_col = 4;
    const auto shown = rt().video_state().text.bytes();
    for (const long offset : {-1L, -4L, 4000L, 4001L, 4004L, 4008L, 1L << 20})
        screen[offset] = 'X';
    EXPECT_EQ(rt().video_state().text.bytes(), shown);
    EXPECT_EQ(rt().video_state().cursor_row, 3);
    EXPECT_EQ(rt().video_state().cursor_col, 4);
    EXPECT_EQ(rt().video_state().cursor_type, 2);
    EXPECT_EQ(rt().video_state().text_attr, 0x07);
    EXPECT_EQ(static_cast<uint8_t>(screen[0]), 'Q');
    EXPECT_EQ(static_cast<uint8_t>(screen[3999]), 0x1F);
    EXPECT_EQ(static_cast<uint8_t>(screen[-1]), 0);
    EXPECT_EQ(static_cast<uint8_t>(screen[4000]), 0);
    // Copying through the pointer type moves bytes, as the banner's scroll does.
    (screen + 2)[0] = 'R';
    screen[0] = (screen + 2)[0];
    EXPECT_EQ(static_cast<uint8_t>(screen[0]), 'R');
    rt().video_state().cursor_row = 7;
    rt().video_state().text_attr = 0x9E;  // the blink bit is cleared by clrscr
    clrscr();
    EXPECT_EQ(static_cast<uint8_t>(screen[0]), ' ');
    EXPECT_EQ(static_cast<uint8_t>(screen[1]), 0x1E);
    EXPECT_EQ(static_cast<uint8_t>(screen[3999]), 0x1E);
    EXPECT_EQ(rt().video_state().cursor_row, 0);
    rt().video_state().text_attr = 0x07;
}

TEST(Console, CursorTypes) {
    _setcursortype(_NOCURSOR);
    EXPECT_EQ(rt().video_state().cursor_type, 0);
    _setcursortype(_NORMALCURSOR);
    EXPECT_EQ(rt().video_state().cursor_type, 2);
    _setcursortype(9);  // not a cursor type: ignored
    EXPECT_EQ(rt().video_state().cursor_type, 2);
}

TEST(Console, RomFontAddress) {
    const uint8_t* font = bios_font_address(0x06);
    for (int line = 0; line < 16; ++line)
        EXPECT_EQ(font[16 * 0xDB + line], 0xFF);
    for (int line = 0; line < 16; ++line)
        EXPECT_EQ(font[16 * ' ' + line], 0x00);
}

}  // namespace
