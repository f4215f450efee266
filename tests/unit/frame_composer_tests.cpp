// The frames a viewer sees: each line of a frame as it was when the beam passed it, drawing calls
// reaching the screen over the time they are charged, on a screen of a few pixels.
#include "platform/core/frame_composer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/video_states.h"

namespace {

using qx::DrawOp;
using qx::FrameComposer;
using qx::kFrameNs;
using qx::kVisibleNs;

constexpr int kW = 4, kH = 8;

qx::VideoState screen() {
    return qx::test::graphics_state(kW, kH, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
}

// The frames scanned out, by number, and how many came.
struct Frames final : qx::FrameSink {
    std::map<int64_t, qx::Frame> by_number;
    std::vector<int64_t> numbers;  // in the order they came
    int count = 0;
    bool every = true;
    void scanned(const qx::Frame& frame) override {
        by_number[frame.number] = frame;
        numbers.push_back(frame.number);
        ++count;
    }
    bool every_frame() const override { return every; }
};

// A composer with its frames.
struct Monitor {
    Frames frames;
    FrameComposer composer{frames};
    // Frame k, once program time has reached the end of its scan.
    const qx::Frame& frame(const qx::VideoState& v, int64_t k) {
        composer.scan(v, FrameComposer::frame_done_ns(k));
        return frames.by_number.at(k);
    }
};

// The machine's drawing, as the runtime does it.
long draw(Monitor& m, qx::VideoState& v, const DrawOp& op, int64_t t0, int64_t t1) {
    return m.composer.draw(v, op, t0, t1, qx::draw_op_pixels(v.width, v.height, op));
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

// The rows (each as rows() or text_rows() gives it) where frame `after` looks other than `before`.
std::vector<int> rows_differing(const std::vector<std::string>& before,
                                const std::vector<std::string>& after) {
    std::vector<int> out;
    for (size_t y = 0; y < after.size(); ++y)
        if (y >= before.size() || before[y] != after[y]) out.push_back(static_cast<int>(y));
    return out;
}

// The text screen's rows, each its characters and attributes.
std::vector<std::string> text_rows(const qx::VideoState& frame) {
    std::vector<std::string> out;
    for (int row = 0; row < qx::kTextRows; ++row) {
        std::string bytes;
        for (int i = 0; i < qx::kTextColumns * 2; ++i)
            bytes += static_cast<char>(frame.text.read(row * qx::kTextColumns * 2 + i));
        out.push_back(bytes);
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
        Monitor m;
        qx::VideoState v = screen();
        m.composer.mode_set(v, -10);
        EXPECT_EQ(draw(m, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 1), c.t0, c.t1), kW * kH);
        // The frame buffer itself holds the whole fill once the call is done.
        EXPECT_EQ(rows(v), kFull);
        EXPECT_EQ(rows(m.frame(v, 0).picture), c.frame0);
        EXPECT_EQ(rows(m.frame(v, 1).picture), c.frame1);
    }
}

TEST(FrameComposer, ALineAppearsFromItsFirstPoint) {
    // Given a line along row 4 from right to left, charged over 3/4 of frame 0's scan
    Monitor m;
    qx::VideoState v = screen();
    m.composer.mode_set(v, 0);
    draw(m, v, DrawOp::line(3, 4, 0, 4, 2), 0, kVisibleNs * 3 / 4);
    // Then as the beam reaches row 4 (halfway) 2 of its 4 points are there: the right half
    EXPECT_EQ(rows(m.frame(v, 0).picture)[4], "..22");
    EXPECT_EQ(rows(m.frame(v, 1).picture)[4], "2222");
}

TEST(FrameComposer, CallsThatCostNothingAppearAtOnceHoweverMany) {
    // Given many calls at one moment halfway down the scan (max speed), the last one all colour 3
    Monitor m;
    qx::VideoState v = screen();
    m.composer.mode_set(v, 0);
    const int64_t t = kVisibleNs / 2;
    for (int i = 0; i < 5000; ++i)
        draw(m, v, DrawOp::line(0, i % kH, kW - 1, (i + 3) % kH, uint8_t(1 + i % 2)), t, t);
    draw(m, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 3), t, t);
    // and then more a little later, on row 0 only
    draw(m, v, DrawOp::fill(0, 0, kW - 1, 0, 1), t + 1, t + 1);
    // Then the frame shows nothing of them above the middle and all of them below it
    EXPECT_EQ(
        rows(m.frame(v, 0).picture),
        (std::vector<std::string>{"....", "....", "....", "....", "3333", "3333", "3333", "3333"}));
    // and the next frame is the frame buffer
    EXPECT_EQ(rows(m.frame(v, 1).picture), rows(v));
}

TEST(FrameComposer, TextRowsShowTheTextScreenAsTheBeamReachesThem) {
    // Given the text screen changed on its first and last rows halfway through frame 0's scan
    Monitor m;
    qx::VideoState v;
    m.composer.mode_set(v, 0);
    m.composer.text_seen(v, 0);
    v.text.write(0, 'A');
    v.text.write(24 * 160, 'Z');
    m.composer.text_seen(v, kVisibleNs / 2);
    // Then frame 0 has the old first row and the new last one; frame 1 both new
    const qx::Frame f0 = m.frame(v, 0);
    EXPECT_EQ(f0.picture.text.read(0), ' ');
    EXPECT_EQ(f0.picture.text.read(24 * 160), 'Z');
    const qx::Frame f1 = m.frame(v, 1);
    EXPECT_NE(f1.version, f0.version);
    EXPECT_EQ(f1.picture.text.read(0), 'A');
    // Of its rows, the first one changed since frame 0
    EXPECT_EQ(rows_differing(text_rows(f0.picture), text_rows(f1.picture)), std::vector<int>{0});
    const qx::Frame& f2 = m.frame(v, 2);
    EXPECT_EQ(f2.version, f1.version);
    EXPECT_EQ(rows_differing(text_rows(f1.picture), text_rows(f2.picture)), std::vector<int>{});
}

TEST(FrameComposer, ANewModeShowsFromTheNextFrameAndAFrameLikeTheOneBeforeIsSaidSo) {
    // Given text mode, then graphics set during frame 0 and a fill at once after it
    Monitor m;
    qx::VideoState v;
    m.composer.mode_set(v, 0);
    v = screen();
    m.composer.mode_set(v, 100);
    draw(m, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 2), 200, 200);
    // Then frame 0 is in the new mode, with the fill on every line the beam reached after it
    const qx::Frame f0 = m.frame(v, 0);
    EXPECT_TRUE(f0.picture.graphics);
    EXPECT_EQ(f0.version, 1U);  // a new mode's first frame is a change
    EXPECT_EQ(rows(f0.picture)[0], "....");
    EXPECT_EQ(rows(f0.picture)[1], "2222");
    const qx::Frame f1 = m.frame(v, 1);
    EXPECT_NE(f1.version, f0.version);  // line 0 too now
    EXPECT_EQ(rows_differing(rows(f0.picture), rows(f1.picture)), std::vector<int>{0});
    EXPECT_EQ(m.frame(v, 2).version, f1.version);
}

TEST(FrameComposer, AFrameBufferChangedWithoutADrawingCallIsShownOnceNothingWaits) {
    Monitor m;
    qx::VideoState v = screen();
    m.composer.mode_set(v, 0);
    v.framebuffer[5] = 3;
    m.frame(v, 0);
    EXPECT_EQ(rows(m.frame(v, 1).picture)[1], ".3..");
}

}  // namespace

namespace {

TEST(FrameComposer, RowsBeforeATextModeSetShowTheScreenAsTheLastCallAtThatMomentFoundIt) {
    // Given graphics, then text mode set halfway down frame 0's scan and the screen written by
    // calls at that same moment and later
    Monitor m;
    qx::VideoState v = screen();
    m.composer.mode_set(v, 0);
    v = qx::VideoState{};
    const int64_t t = kVisibleNs / 2;
    m.composer.mode_set(v, t);
    v.text.write(0, 'A');
    m.composer.text_seen(v, t);
    v.text.write(0, 'B');
    m.composer.text_seen(v, t);
    v.text.write(0, 'C');
    m.composer.text_seen(v, t + kVisibleNs / 4);
    // Then frame 0 is a text frame whose first row shows what the last call at the set found
    const qx::Frame& f0 = m.frame(v, 0);
    EXPECT_FALSE(f0.picture.graphics);
    EXPECT_EQ(f0.picture.text.read(0), 'B');
    EXPECT_EQ(m.frame(v, 1).picture.text.read(0), 'C');
}

TEST(FrameComposer, EveryFrameGoesToTheSinkInOrderOrOnlyTheNewestOfALikeRun) {
    const struct {
        const char* what;
        bool every;
        std::vector<int64_t> numbers;  // the frames the sink gets through a wait to frame 5
    } cases[] = {
        {"a recording: each frame", true, {0, 1, 2, 3, 4, 5}},
        {"nothing records: the first since the change and the newest", false, {0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Monitor m;
        m.frames.every = c.every;
        qx::VideoState v = screen();
        m.composer.mode_set(v, 0);
        draw(m, v, DrawOp::fill(0, 0, 1, 1, 1), kVisibleNs / 2, kVisibleNs / 2);
        m.composer.scan(v, FrameComposer::frame_done_ns(5) + 1);
        EXPECT_EQ(m.frames.numbers, c.numbers);
        EXPECT_EQ(m.composer.newest()->number, 5);
        EXPECT_EQ(rows(m.composer.newest()->picture)[0], "11..");
    }
}

TEST(FrameComposer, ADrawingCallLongerThanAFrameSendsTheFramesItsTimePassesOver) {
    // Given a whole-screen fill charged over three frames and a half
    Monitor m;
    qx::VideoState v = screen();
    m.composer.mode_set(v, 0);
    draw(m, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 2), 0, 3 * kFrameNs + kFrameNs / 2);
    // Then the frames done by its end have come, each further down the fill
    ASSERT_EQ(m.frames.count, 3);
    int last_twos = -1;
    for (int64_t k = 0; k < 3; ++k) {
        const std::string all = [&] {
            std::string s;
            for (const std::string& r : rows(m.frames.by_number.at(k).picture))
                s += r;
            return s;
        }();
        const int twos = static_cast<int>(std::count(all.begin(), all.end(), '2'));
        EXPECT_GT(twos, last_twos);
        last_twos = twos;
    }
    EXPECT_LT(last_twos, kW * kH);
}

TEST(FrameComposer, TheLastFrameOfARunShowsTheScreenAsItStandsWhereTheBeamHadNotBeen) {
    const struct {
        const char* what;
        int64_t end;
        std::vector<int64_t> numbers;  // the frames sent
        std::string last_row0, last_row7;
    } cases[] = {
        {"a run shorter than a frame: frame 0", 0, {0}, "1111", "1111"},
        {"ended halfway down frame 1", kFrameNs + kVisibleNs / 2, {0, 1}, "....", "1111"},
        {"ended as frame 2 begins: frames 0 and 1", 2 * kFrameNs, {0, 1}, "....", "...."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Monitor m;
        qx::VideoState v = screen();
        m.composer.mode_set(v, 0);
        // The screen filled at the end, at once
        draw(m, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 1), c.end, c.end);
        m.composer.finish(v, c.end);
        EXPECT_EQ(m.frames.numbers, c.numbers);
        const auto last = rows(m.composer.newest()->picture);
        EXPECT_EQ(last[0], c.last_row0);
        EXPECT_EQ(last[7], c.last_row7);
    }
}

TEST(FrameComposer, AfterStillFramesAChangeMidScanShowsTornAndThenWhole) {
    // Given a screen drawn in frame 0 and left still for frames 1 to 3
    Monitor m;
    qx::VideoState v = screen();
    m.composer.mode_set(v, 0);
    draw(m, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 1), 0, 0);
    for (int64_t k = 0; k <= 3; ++k)
        m.frame(v, k);
    // When frame 4 is half scanned and the lower half is filled at once
    const int64_t half = FrameComposer::beam_ns(4, kH / 2, kH);
    draw(m, v, DrawOp::fill(0, 0, kW - 1, kH - 1, 2), half, half);
    // Then the still frames each came, under their numbers, saying they changed nothing
    const uint64_t drawn = m.frames.by_number.at(0).version;
    for (int64_t k = 1; k <= 3; ++k) {
        const qx::Frame& still = m.frames.by_number.at(k);
        EXPECT_EQ(rows(still.picture), kFull);
        EXPECT_EQ(still.version, drawn);
    }
    // And frame 4 shows the old colour above the beam, the new one from it on; frame 5 the new
    const qx::Frame torn = m.frame(v, 4);
    EXPECT_EQ(rows(torn.picture)[kH / 2 - 1], "1111");
    EXPECT_EQ(rows(torn.picture)[kH / 2], "2222");
    EXPECT_NE(torn.version, drawn);
    std::vector<int> lower_half;
    for (int y = kH / 2; y < kH; ++y)
        lower_half.push_back(y);
    EXPECT_EQ(rows_differing(kFull, rows(torn.picture)), lower_half);
    EXPECT_EQ(rows(m.frame(v, 5).picture)[0], "2222");
    EXPECT_EQ(m.frames.numbers, (std::vector<int64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(FrameComposer, APaletteChangeChangesEveryRow) {
    Monitor m;
    qx::VideoState v = screen();
    m.composer.mode_set(v, 0);
    const uint64_t version = m.frame(v, 0).version;
    v.palette[2] = {9, 9, 9};
    const qx::Frame& f1 = m.frame(v, 1);
    EXPECT_NE(f1.version, version);
    EXPECT_EQ(f1.picture.palette[2].r, 9);
    // and the frames after it, under the same palette, are the same again
    EXPECT_EQ(m.frame(v, 2).version, f1.version);
}

TEST(DrawOpPixels, CountsWhatTheDrawingDrawsWithoutDrawingIt) {
    const struct {
        const char* what;
        DrawOp op;
    } cases[] = {
        {"a fill past every edge", DrawOp::fill(-3, -2, kW + 5, kH + 1, 1)},
        {"a fill given right to left", DrawOp::fill(3, 5, 1, 2, 1)},
        {"a fill wholly off the canvas", DrawOp::fill(kW, 0, kW + 3, 3, 1)},
        {"a steep line leaving the canvas", DrawOp::line(-2, -9, 3, 20, 1)},
        {"a line along a row", DrawOp::line(3, 4, 0, 4, 1)},
        {"one point", DrawOp::line(2, 2, 2, 2, 1)},
        {"one point off the canvas", DrawOp::line(-1, 2, -1, 2, 1)},
        {"text cut by the right edge", DrawOp::glyphs(1, 0, "AB", 1, 1)},
        {"text at scale 3, partly above the canvas", DrawOp::glyphs(-4, -5, "M", 3, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qx::VideoState v = screen();
        const long counted = qx::draw_op_pixels(kW, kH, c.op);
        EXPECT_EQ(v.framebuffer, screen().framebuffer);
        EXPECT_EQ(counted, qx::draw_op(v.canvas(), c.op));
    }
}

TEST(FrameComposer, AfterTimeComposedForNobodyOnlyTheFramesFromThenOnCome) {
    // Given frames 0 to 2 scanned, then the screen drawn on without the composer until frame 100
    Monitor m;
    qx::VideoState v = screen();
    m.composer.mode_set(v, 0);
    m.frame(v, 2);
    qx::draw_op(v.canvas(), DrawOp::fill(0, 0, kW - 1, kH - 1, 1));
    // When the composer resumes inside frame 100 and program time reaches frame 101's end
    const int64_t numbers_before = static_cast<int64_t>(m.frames.numbers.size());
    m.composer.resume(v, 100 * kFrameNs + kFrameNs / 3);
    m.frame(v, 101);
    // Then only frames 100 and 101 came, each showing the screen as it stands
    const std::vector<int64_t> came(m.frames.numbers.begin() + numbers_before,
                                    m.frames.numbers.end());
    EXPECT_EQ(came, (std::vector<int64_t>{100, 101}));
    EXPECT_EQ(rows(m.frames.by_number.at(100).picture), kFull);
    EXPECT_EQ(rows(m.frames.by_number.at(101).picture), kFull);
}

}  // namespace
