// When a frame would show nothing new: every change a person could see makes the screen changed,
// nothing else does.
#include "platform/runtime/shown_screen.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/core/clock.h"
#include "platform/core/frame_composer.h"
#include "platform/output/frame_argb.h"
#include "tests/video_states.h"

namespace {

using qx::FrameComposer;

qx::VideoState graphics() {
    qx::VideoState v = qx::test::graphics_state(4, 2, {{0, 0, 0}, {255, 255, 255}});
    v.cursor_type = 0;
    return v;
}

qx::VideoState text(int cursor_type) {
    qx::VideoState v;
    v.cursor_type = cursor_type;
    v.text.write(0, 'A');
    return v;
}

// The newest frame scanned out.
struct Newest final : qx::FrameSink {
    const qx::Frame* frame = nullptr;
    void scanned(const qx::Frame& f) override { frame = &f; }
};

TEST(ShownScreen, WhatAPersonCouldSeeChangesItNothingElseDoes) {
    constexpr int64_t kFrame = qx::kFrameNs;
    const struct {
        const char* name;
        qx::VideoState before;
        std::function<void(qx::VideoState&, FrameComposer&)> edit;
        int64_t later_ns;  // program time of the second look
        bool changed;
    } cases[] = {
        {"nothing, a frame later", graphics(), [](qx::VideoState&, FrameComposer&) {}, kFrame,
         false},
        {"a pixel", graphics(),
         [](qx::VideoState& v, FrameComposer& c) {
             c.draw(v, qx::DrawOp::fill(1, 1, 1, 1, 1), kFrame, kFrame);
         },
         0, true},
        {"a palette entry", graphics(),
         [](qx::VideoState& v, FrameComposer&) { v.palette[1].g = 0; }, 0, true},
        {"the mode", graphics(), [](qx::VideoState& v, FrameComposer&) { v.graphics = false; }, 0,
         true},
        {"a character", text(0), [](qx::VideoState& v, FrameComposer&) { v.text.write(2, 'B'); }, 0,
         true},
        {"an attribute", text(0), [](qx::VideoState& v, FrameComposer&) { v.text.write(1, 0x1F); },
         0, true},
        {"the cursor moved", text(2), [](qx::VideoState& v, FrameComposer&) { v.cursor_col = 5; },
         0, true},
        {"the hidden cursor moved", text(0),
         [](qx::VideoState& v, FrameComposer&) { v.cursor_col = 5; }, 0, false},
        {"the cursor shown", text(0), [](qx::VideoState& v, FrameComposer&) { v.cursor_type = 2; },
         0, true},
        {"the cursor's blink, half a blink later", text(2), [](qx::VideoState&, FrameComposer&) {},
         qx::kCursorHalfFrames * kFrame, true},
        {"no blink on a hidden cursor", text(0), [](qx::VideoState&, FrameComposer&) {},
         qx::kCursorHalfFrames * kFrame, false},
        {"a blinking character's blink", text(0),
         [](qx::VideoState& v, FrameComposer&) { v.text.write(3, 0x87); }, 0, true},
        {"the text screen in graphics mode", graphics(),
         [](qx::VideoState& v, FrameComposer&) { v.text.write(0, 'Z'); }, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given frame 0 of a screen, shown at program time 0
        Newest newest;
        FrameComposer composer(newest);
        qx::VideoState v = c.before;
        composer.mode_set(v, 0);
        composer.text_seen(v, 0);
        composer.scan(v, FrameComposer::frame_done_ns(0));
        ASSERT_NE(newest.frame, nullptr);
        const qx::Frame before = *newest.frame;
        qx::ShownScreen shown;
        EXPECT_FALSE(shown.unchanged(before, 0)) << "nothing was shown yet";
        shown.note_shown(before, 0);
        EXPECT_TRUE(shown.unchanged(before, 0));
        // When it is edited before frame 1 (as the platform calls find it), and frame 1 looked
        // at later
        c.edit(v, composer);
        composer.text_seen(v, kFrame);
        composer.scan(v, FrameComposer::frame_done_ns(1));
        ASSERT_EQ(newest.frame->number, 1);
        // Then it has changed exactly when a person could see a difference
        EXPECT_EQ(!shown.unchanged(*newest.frame, c.later_ns), c.changed);
        // And once forgotten it is shown again whatever it holds
        shown.forget();
        EXPECT_FALSE(shown.unchanged(before, 0));
    }
}

TEST(ShownScreen, TheScreenAsItStandsChangesWithEachEditAndBlink) {
    // Given the text screen as it stands shown at program time 0, with a blinking character
    Newest newest;
    FrameComposer composer(newest);
    qx::VideoState v = text(0);
    v.text.write(1, 0x87);
    composer.mode_set(v, 0);
    qx::ShownScreen shown;
    shown.note_shown(composer.edits(), v, 0);
    EXPECT_TRUE(shown.unchanged(composer.edits(), v, 0));
    // Then half a blink later it has changed; a call finding it as it was changes nothing
    EXPECT_FALSE(shown.unchanged(composer.edits(), v, qx::kBlinkHalfFrames * qx::kFrameNs));
    composer.text_seen(v, 1);
    EXPECT_TRUE(shown.unchanged(composer.edits(), v, 1));
    // and a character written, once a call finds it, has
    v.text.write(2, 'B');
    composer.text_seen(v, 2);
    EXPECT_FALSE(shown.unchanged(composer.edits(), v, 2));
    // A frame, after the screen as it stood, is shown whatever it holds
    composer.scan(v, FrameComposer::frame_done_ns(0));
    EXPECT_FALSE(shown.unchanged(*newest.frame, 2));
}

TEST(ShownScreen, DrawingOnTheScreenAsItStandsChangesItDrawingNothingDoesNot) {
    Newest newest;
    FrameComposer composer(newest);
    qx::VideoState v = graphics();
    composer.mode_set(v, 0);
    qx::ShownScreen shown;
    shown.note_shown(composer.edits(), v, 0);
    composer.draw(v, qx::DrawOp::fill(9, 9, 12, 12, 1), 0, 0);  // off the screen
    EXPECT_TRUE(shown.unchanged(composer.edits(), v, 0));
    composer.draw(v, qx::DrawOp::fill(0, 0, 0, 0, 1), 0, 0);
    EXPECT_FALSE(shown.unchanged(composer.edits(), v, 0));
}

}  // namespace
