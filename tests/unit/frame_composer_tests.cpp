// The frames a viewer sees: each line of a frame as it was when the beam passed it, drawing calls
// reaching the screen over the time they are charged, on a screen of a few pixels.
#include "platform/core/frame_composer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qx::DrawOp;
using qx::FrameComposer;
using qx::kFrameNs;
using qx::kVisibleNs;

constexpr int kW = 4, kH = 8;

qx::VideoState screen() {
    qx::VideoState v;
    v.graphics = true;
    v.width = kW;
    v.height = kH;
    v.colors = 4;
    v.palette = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    v.framebuffer.assign(kW * kH, 0);
    return v;
}

// The machine's drawing, as the runtime does it: the frame buffer at once, the picture through
// the composer.
void draw(FrameComposer& c, qx::VideoState& v, const DrawOp& op, int64_t t0, int64_t t1) {
    c.before_drawing(v, t0, t0 == t1);
    const long pixels = qx::draw_op(v.canvas(), op);
    c.drawn(op, pixels, t0, t1);
}

// Rows as strings: '.' for 0, the colour as a digit.
std::vector<std::string> rows(const qx::VideoState& frame) {
    std::vector<std::string> out;
    for (int y = 0; y < frame.height; ++y) {
        std::string row;
        for (int x = 0; x < frame.width; ++x) {
            const uint8_t p = frame.framebuffer[static_cast<size_t>(y * frame.width + x)];
            row += p ? static_cast<char>('0' + p) : '.';
        }
        out.push_back(row);
    }
    return out;
}

const std::vector<std::string> kBlank(kH, "....");
const std::vector<std::string> kFull(kH, "1111");

TEST(FrameComposer, EachLineShowsTheScreenAsTheBeamFindsIt) {
    // The beam starts line y of the 8 at V y / 8 into the frame (V: the visible part).
    const struct {
        const char* what;
        int64_t t0, t1;  // a whole-screen fill in colour 1, charged so
        std::vector<std::string> frame0, frame1;
    } cases[] = {
        {"drawn before the frame: all of it", -5, -1, kFull, kFull},
        {"at once halfway down the scan: the lower half",
         kVisibleNs / 2,
         kVisibleNs / 2,
         {"....", "....", "....", "....", "1111", "1111", "1111", "1111"},
         kFull},
        {"four times faster than the beam: all but the first line",
         0,
         kVisibleNs / 4,
         {"....", "1111", "1111", "1111", "1111", "1111", "1111", "1111"},
         kFull},
        {"as fast as the beam, just behind it: none of it, then all", 0, kVisibleNs, kBlank, kFull},
        {"slower than the beam: none of it, then the part drawn by each line's time",
         0,
         4 * kFrameNs,
         kBlank,
         {"1111", "1111", "1...", "....", "....", "....", "....", "...."}},
        {"in the blanking after the scan: the next frame", kVisibleNs + 1, kFrameNs - 1, kBlank,
         kFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FrameComposer composer;
        qx::VideoState v = screen();
        composer.mode_set(v, -10);
        draw(composer, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 1), c.t0, c.t1);
        bool changed = false;
        EXPECT_EQ(rows(composer.compose(v, 0, changed)), c.frame0);
        EXPECT_EQ(rows(composer.compose(v, 1, changed)), c.frame1);
        // The frame buffer itself holds the whole fill all along.
        EXPECT_EQ(rows(v), kFull);
    }
}

TEST(FrameComposer, ALineAppearsFromItsFirstPoint) {
    // Given a line along row 4 from right to left, charged over 3/4 of frame 0's scan
    FrameComposer composer;
    qx::VideoState v = screen();
    composer.mode_set(v, 0);
    draw(composer, v, DrawOp::line(3, 4, 0, 4, 2), 0, kVisibleNs * 3 / 4);
    // Then as the beam reaches row 4 (halfway) 2 of its 4 points are there: the right half
    bool changed = false;
    EXPECT_EQ(rows(composer.compose(v, 0, changed))[4], "..22");
    EXPECT_EQ(rows(composer.compose(v, 1, changed))[4], "2222");
}

TEST(FrameComposer, CallsThatCostNothingAppearAtOnceHoweverMany) {
    // Given many calls at one moment halfway down the scan (max speed), the last one all colour 3
    FrameComposer composer;
    qx::VideoState v = screen();
    composer.mode_set(v, 0);
    const int64_t t = kVisibleNs / 2;
    for (int i = 0; i < 5000; ++i)
        draw(composer, v, DrawOp::line(0, i % kH, kW - 1, (i + 3) % kH, uint8_t(1 + i % 2)), t, t);
    draw(composer, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 3), t, t);
    // and then more a little later, on row 0 only
    draw(composer, v, DrawOp::fill(0, 0, kW - 1, 0, 1), t + 1, t + 1);
    // Then the frame shows nothing of them above the middle and all of them below it
    bool changed = false;
    const auto frame0 = rows(composer.compose(v, 0, changed));
    EXPECT_EQ(frame0, (std::vector<std::string>{"....", "....", "....", "....", "3333", "3333",
                                                "3333", "3333"}));
    // and the next frame is the frame buffer, with nothing left waiting
    EXPECT_EQ(rows(composer.compose(v, 1, changed)), rows(v));
    EXPECT_TRUE(composer.settled());
}

TEST(FrameComposer, TextRowsShowTheTextScreenAsTheBeamReachesThem) {
    // Given the text screen changed on its first and last rows halfway through frame 0's scan
    FrameComposer composer;
    qx::VideoState v;
    composer.mode_set(v, 0);
    composer.text_seen(v, 0);
    v.text.write(0, 'A');
    v.text.write(24 * 160, 'Z');
    composer.text_seen(v, kVisibleNs / 2);
    // Then frame 0 has the old first row and the new last one; frame 1 both new
    bool changed = false;
    const qx::VideoState& f0 = composer.compose(v, 0, changed);
    EXPECT_EQ(f0.text.read(0), ' ');
    EXPECT_EQ(f0.text.read(24 * 160), 'Z');
    const qx::VideoState& f1 = composer.compose(v, 1, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(f1.text.read(0), 'A');
    composer.compose(v, 2, changed);
    EXPECT_FALSE(changed);
}

TEST(FrameComposer, ANewModeShowsFromTheNextFrameAndAFrameLikeTheOneBeforeIsSaidSo) {
    // Given text mode, then graphics set during frame 0 and a fill at once after it
    FrameComposer composer;
    qx::VideoState v;
    composer.mode_set(v, 0);
    v = screen();
    composer.mode_set(v, 100);
    draw(composer, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 2), 200, 200);
    // Then frame 0 is in the new mode, with the fill on every line the beam reached after it
    bool changed = false;
    const qx::VideoState& f0 = composer.compose(v, 0, changed);
    EXPECT_TRUE(f0.graphics);
    EXPECT_TRUE(changed);
    EXPECT_EQ(rows(f0)[1], "2222");
    composer.compose(v, 1, changed);
    EXPECT_TRUE(changed);  // line 0 too now
    composer.compose(v, 2, changed);
    EXPECT_FALSE(changed);
}

TEST(FrameComposer, AFrameBufferChangedWithoutADrawingCallIsShownOnceNothingWaits) {
    FrameComposer composer;
    qx::VideoState v = screen();
    composer.mode_set(v, 0);
    v.framebuffer[5] = 3;
    bool changed = false;
    composer.compose(v, 0, changed);  // taken up after this frame
    EXPECT_EQ(rows(composer.compose(v, 1, changed))[1], ".3..");
}

}  // namespace
