// Recording presented frames as an animated GIF: delays from program time, merged and partial
// frames, modes of different sizes in one file, palettes, long frames and failed writes. Every
// file is read back with giflib's decoder.
#include "platform/output/gif_record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/gif_read.h"
#include "platform/core/clock.h"
#include "platform/output/text_look.h"
#include "tests/video_states.h"

namespace {

using qx::GifRecording;
using qx::test::GifCanvas;
using qx::test::GifImage;
using qx::test::GifPlayback;
constexpr qx::RecordTiming kExact = qx::RecordTiming::Exact;
constexpr qx::RecordShape kSquare = qx::RecordShape::Square;

std::string temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qx-gif-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return "/tmp";
    return tmpl;
}

class GifRecordingTest : public ::testing::Test {
protected:
    void SetUp() override { path = temp_dir() + "/run.gif"; }
    void TearDown() override {
        std::filesystem::remove_all(std::filesystem::path(path).parent_path());
    }

    // Exact timing and square pixels unless told: every frame at its own time, as its mode's
    // own pixels.
    std::unique_ptr<GifRecording> open(qx::RecordTiming timing = qx::RecordTiming::Exact,
                                       qx::RecordShape shape = qx::RecordShape::Square) {
        std::string error;
        auto r = GifRecording::open(path, GifRecording::Create::Replace, timing, shape, error);
        EXPECT_TRUE(r) << error;
        return r;
    }
    void add(GifRecording& r, const qx::VideoState& v, int64_t ns) {
        std::string error;
        ASSERT_TRUE(r.add(v, ns, error)) << error;
    }
    void finish(GifRecording& r, int64_t ns) {
        std::string error;
        ASSERT_TRUE(r.finish(ns, error)) << error;
    }
    // Every image of the file, with the picture after it.
    struct Played {
        GifPlayback playback;
        std::vector<GifImage> images;
        std::vector<GifCanvas> canvases;
    };
    Played play() {
        Played p;
        EXPECT_TRUE(qx::test::play_gif(path, p.playback,
                                       [&](const GifImage& i, const GifCanvas& c) {
                                           p.images.push_back(i);
                                           p.canvases.push_back(c);
                                       }))
            << p.playback.error;
        return p;
    }

    std::string path;
};

const std::vector<qx::Rgb> kFour = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

qx::VideoState graphics(int w, int h, std::vector<qx::Rgb> palette = kFour) {
    return qx::test::graphics_state(w, h, std::move(palette));
}

qx::VideoState text_mode() {
    qx::VideoState v;
    v.cursor_type = 0;
    return v;
}

uint32_t rgb(const qx::Rgb& c) {
    return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

uint32_t at(const GifCanvas& c, int width, int x, int y) {
    return c[static_cast<size_t>(y * width + x)];
}

TEST_F(GifRecordingTest, DelaysFollowProgramTimeAndTheirSumStaysExact) {
    // Given 70 frames, each different from the one before, one per 70 Hz frame
    auto r = open();
    qx::VideoState v = graphics(4, 2);
    for (int k = 0; k < 70; ++k) {
        v.framebuffer[static_cast<size_t>(k % 8)] = static_cast<uint8_t>(1 + k % 3);
        add(*r, v, k * qx::kFrameNs);
    }
    // When the recording ends one second into the run
    finish(*r, 1'000'000'000);
    // Then each frame lasts its 14.3 ms as 1 or 2 hundredths, and they add up to 100
    const Played p = play();
    ASSERT_EQ(p.images.size(), 70u);
    for (const auto& image : p.images) {
        EXPECT_GE(image.delay_cs, 1) << image.index;
        EXPECT_LE(image.delay_cs, 2) << image.index;
        // and every frame starts within 5 ms of its program time
        EXPECT_NEAR(image.start_cs * 10.0, image.index * qx::kFrameNs / 1e6, 5.0) << image.index;
    }
    EXPECT_EQ(p.playback.total_cs, 100);
    EXPECT_TRUE(p.playback.loops);
    EXPECT_EQ(p.playback.width, 4);
    EXPECT_EQ(p.playback.height, 2);
}

TEST_F(GifRecordingTest, IdenticalFramesMergeAndOnlyTheChangedRectangleIsStored) {
    // Given a frame, the same again, then two pixels changed on the second row
    auto r = open();
    qx::VideoState v = graphics(5, 3);
    add(*r, v, 0);
    add(*r, v, qx::kFrameNs);
    v.framebuffer[1 * 5 + 2] = 3;
    v.framebuffer[1 * 5 + 3] = 1;
    add(*r, v, 2 * qx::kFrameNs);
    add(*r, v, 3 * qx::kFrameNs);
    finish(*r, 4 * qx::kFrameNs);
    // Then the file holds two images: the whole first frame, lasting two frames, and the changed
    // rectangle, lasting the other two
    const Played p = play();
    ASSERT_EQ(p.images.size(), 2u);
    EXPECT_EQ(p.images[0].width, 5);
    EXPECT_EQ(p.images[0].height, 3);
    EXPECT_EQ(p.images[0].delay_cs, 3);  // 28.6 ms
    const GifImage& changed = p.images[1];
    EXPECT_EQ(changed.left, 2);
    EXPECT_EQ(changed.top, 1);
    EXPECT_EQ(changed.width, 2);
    EXPECT_EQ(changed.height, 1);
    EXPECT_EQ(p.playback.total_cs, 6);  // 57.1 ms
    EXPECT_EQ(at(p.canvases[1], 5, 2, 1), rgb(kFour[3]));
    EXPECT_EQ(at(p.canvases[1], 5, 3, 1), rgb(kFour[1]));
    EXPECT_EQ(at(p.canvases[1], 5, 4, 1), rgb(kFour[0]));
}

TEST_F(GifRecordingTest, PaletteChangeRewritesTheWholeFrameInItsColours) {
    // Given a frame, then the same colour numbers in another palette
    auto r = open();
    qx::VideoState v = graphics(3, 2);
    v.framebuffer = {0, 1, 2, 3, 2, 1};
    add(*r, v, 0);
    std::vector<qx::Rgb> other = {{9, 9, 9}, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    v.palette = other;
    add(*r, v, qx::kFrameNs);
    finish(*r, 2 * qx::kFrameNs);
    // Then the second image is whole, in a table of its own, and shows the new colours
    const Played p = play();
    ASSERT_EQ(p.images.size(), 2u);
    EXPECT_FALSE(p.images[0].local_table);
    EXPECT_TRUE(p.images[1].local_table);
    EXPECT_EQ(p.images[1].width, 3);
    EXPECT_EQ(p.images[1].height, 2);
    EXPECT_EQ(at(p.canvases[1], 3, 0, 1), rgb(other[3]));
    EXPECT_EQ(at(p.canvases[0], 3, 0, 1), rgb(kFour[3]));
}

// Modes of different sizes in one file: the file takes the largest; a smaller one is scaled by
// the largest whole factor that fits and centred on black, also when the larger one comes later.
TEST_F(GifRecordingTest, ModesShareOneFileTheSizeOfTheLargest) {
    const struct {
        const char* name;
        int first_w, first_h, second_w, second_h;
        int file_w, file_h;
        int scale, left, top;  // where the first mode lands in the file
    } cases[] = {
        {"a mode that divides the later larger one", 2, 2, 4, 4, 4, 4, 2, 0, 0},
        {"one that does not: centred", 4, 4, 6, 7, 6, 7, 1, 1, 1},
        {"a larger mode first, a smaller one after", 6, 4, 3, 2, 6, 4, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = open();
        // Given a frame of the first mode with one lit pixel at its top left, and a second with
        // its last pixel lit too (so that the first is written before the next mode comes)
        qx::VideoState first = graphics(c.first_w, c.first_h);
        first.framebuffer[0] = 2;
        add(*r, first, 0);
        first.framebuffer.back() = 3;
        add(*r, first, qx::kFrameNs);
        // and then a frame of the second mode, all red
        qx::VideoState second = graphics(c.second_w, c.second_h);
        std::fill(second.framebuffer.begin(), second.framebuffer.end(), 1);
        add(*r, second, 2 * qx::kFrameNs);
        finish(*r, 3 * qx::kFrameNs);
        // Then the file has the larger size
        const Played p = play();
        ASSERT_EQ(p.images.size(), 3u);
        ASSERT_EQ(p.playback.width, c.file_w);
        ASSERT_EQ(p.playback.height, c.file_h);
        // and the first frame fills the whole of it: its pixels scaled, black around them
        const GifCanvas& shown = p.canvases[0];
        for (int y = 0; y < c.file_h; ++y)
            for (int x = 0; x < c.file_w; ++x) {
                const int sx = x - c.left, sy = y - c.top;
                const bool inside =
                    sx >= 0 && sy >= 0 && sx < c.first_w * c.scale && sy < c.first_h * c.scale;
                const bool lit = inside && sx / c.scale == 0 && sy / c.scale == 0;
                EXPECT_EQ(at(shown, c.file_w, x, y), lit ? rgb(kFour[2]) : 0u) << x << "," << y;
            }
        // and the second mode, placed the same way, covers what the first showed
        const int k = std::max(1, std::min(c.file_w / c.second_w, c.file_h / c.second_h));
        const int left = (c.file_w - k * c.second_w) / 2, top = (c.file_h - k * c.second_h) / 2;
        EXPECT_EQ(p.images[2].left, 0);
        EXPECT_EQ(p.images[2].width, c.file_w);
        for (int y = 0; y < c.file_h; ++y)
            for (int x = 0; x < c.file_w; ++x) {
                const bool inside =
                    x >= left && y >= top && x < left + k * c.second_w && y < top + k * c.second_h;
                EXPECT_EQ(at(p.canvases[2], c.file_w, x, y), inside ? rgb(kFour[1]) : 0u)
                    << x << "," << y;
            }
        EXPECT_EQ(p.playback.total_cs, 4);
    }
}

TEST_F(GifRecordingTest, TextFramesTakeTheGraphicsColoursTheyShare) {
    // Given the text screen with a light grey 'A' on blue, then a graphics mode whose first 16
    // colours are the text colours
    auto r = open();
    qx::VideoState t = text_mode();
    t.text.write(0, 'A');
    t.text.write(1, 0x17);
    add(*r, t, 0);
    std::vector<qx::Rgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(i < 16 ? qx::text_color(i) : qx::Rgb{uint8_t(i), 0, 0});
    qx::VideoState g = graphics(320, 200, palette);
    add(*r, g, qx::kFrameNs);
    finish(*r, 2 * qx::kFrameNs);
    // Then both frames use the file's one colour table, the graphics palette
    const Played p = play();
    ASSERT_EQ(p.images.size(), 2u);
    EXPECT_FALSE(p.images[0].local_table);
    EXPECT_FALSE(p.images[1].local_table);
    ASSERT_EQ(p.playback.global.size(), 256u);
    // and the text frame is 640 x 400: blue behind the glyph, grey in it
    ASSERT_EQ(p.playback.width, 640);
    EXPECT_EQ(at(p.canvases[0], 640, 0, 0), rgb(qx::text_color(1)));
    bool grey = false;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 8; ++x)
            grey |= at(p.canvases[0], 640, x, y) == rgb(qx::text_color(7));
    EXPECT_TRUE(grey);
    EXPECT_EQ(at(p.canvases[0], 640, 8, 0), rgb(qx::text_color(0)));
}

// The monitor's shape: each mode fills 4:3 as a period monitor shows it, rows repeated, nothing
// blended. A frame whose rows and columns can be told apart by their colours: pixel (x, y) holds
// colour (y + x / 8) % 256, each of the 256 colours its own.
qx::VideoState numbered(int w, int h) {
    std::vector<qx::Rgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back(qx::Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i ^ 0x5a)});
    qx::VideoState v = graphics(w, h, palette);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v.framebuffer[static_cast<size_t>(y * w + x)] = static_cast<uint8_t>((y + x / 8) % 256);
    return v;
}

TEST_F(GifRecordingTest, TheMonitorShapeFills4To3WithWholeRowsAndColumnsRepeated) {
    struct Case {
        int w, h;  // the mode
        int file_w, file_h;
        int across;        // each pixel repeated this many times across
        int fewest, most;  // and each row this many times down
    };
    const Case cases[] = {
        {320, 200, 640, 480, 2, 2, 3},  // velaro's graphics
        {640, 350, 640, 480, 1, 1, 2},
        {640, 480, 640, 480, 1, 1, 1},  // 4:3 already: as it is
        {160, 100, 640, 480, 4, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        {
            auto r = open(kExact, qx::RecordShape::Monitor);
            add(*r, numbered(c.w, c.h), 0);
            finish(*r, qx::kFrameNs);
        }
        const Played p = play();
        ASSERT_EQ(p.playback.width, c.file_w);
        ASSERT_EQ(p.playback.height, c.file_h);
        ASSERT_EQ(p.canvases.size(), 1u);
        const qx::VideoState v = numbered(c.w, c.h);
        const auto colour = [&](int x, int y) {
            return rgb(v.palette[v.framebuffer[static_cast<size_t>(y * c.w + x)]]);
        };
        // Each file row shows one mode row whole, the rows in order, every one of them, each
        // repeated fewest to most times
        int row = -1, run = 0;
        std::vector<int> runs;
        for (int y = 0; y < c.file_h; ++y) {
            int shown = -1;
            for (int r = std::max(0, row); r < c.h && shown < 0; ++r) {
                bool same = true;
                for (int x = 0; x < c.file_w && same; ++x)
                    same = at(p.canvases[0], c.file_w, x, y) == colour(x / c.across, r);
                if (same) shown = r;
            }
            ASSERT_GE(shown, 0) << "file row " << y << " shows no mode row after " << row;
            if (shown == row) {
                ++run;
                continue;
            }
            ASSERT_EQ(shown, row + 1) << "file row " << y << " skips a mode row";
            if (row >= 0) runs.push_back(run);
            row = shown;
            run = 1;
        }
        runs.push_back(run);
        EXPECT_EQ(row, c.h - 1);
        EXPECT_EQ(*std::min_element(runs.begin(), runs.end()), c.fewest);
        EXPECT_EQ(*std::max_element(runs.begin(), runs.end()), c.most);
    }
}

TEST_F(GifRecordingTest, WhatIsSquareOnTheMonitorIsSquareInTheFile) {
    // Given a 320 x 200 frame with a block 120 pixels across and 100 rows down: square on a 4:3
    // monitor, whose 200 rows stand as high as 240 of its columns are wide; then one pixel
    // changed inside it
    for (const auto shape : {qx::RecordShape::Monitor, qx::RecordShape::Square}) {
        const bool monitor = shape == qx::RecordShape::Monitor;
        SCOPED_TRACE(monitor ? "monitor" : "square");
        qx::VideoState v = graphics(320, 200);
        for (int y = 50; y < 150; ++y)
            for (int x = 100; x < 220; ++x)
                v.framebuffer[static_cast<size_t>(y * 320 + x)] = 1;
        {
            auto r = open(kExact, shape);
            add(*r, v, 0);
            v.framebuffer[101 * 320 + 160] = 2;
            add(*r, v, qx::kFrameNs);
            finish(*r, 2 * qx::kFrameNs);
        }
        const Played p = play();
        ASSERT_EQ(p.canvases.size(), 2u);
        const int w = p.playback.width, h = p.playback.height;
        // Then the block is as high as it is wide in the monitor's shape (240 x 240 of a 640 x
        // 480 file), and the mode's own 120 x 100 with square pixels (a 320 x 200 file)
        EXPECT_EQ(w, monitor ? 640 : 320);
        EXPECT_EQ(h, monitor ? 480 : 200);
        int left = w, right = -1, top = h, bottom = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (at(p.canvases[0], w, x, y) == rgb(kFour[1])) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        EXPECT_EQ(right - left + 1, monitor ? 240 : 120);
        EXPECT_EQ(bottom - top + 1, monitor ? 240 : 100);
        // and the changed pixel is stored as its own small rectangle, where the block shows it
        ASSERT_EQ(p.images.size(), 2u);
        EXPECT_LE(p.images[1].width * p.images[1].height, 6);
        int changed = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                changed += at(p.canvases[1], w, x, y) == rgb(kFour[2]);
        EXPECT_EQ(changed, monitor ? 3 * 2 : 1) << "row 101 is one of those shown 3 times";
    }
}

TEST_F(GifRecordingTest, TextAndGraphicsShareOneMonitorShapedFileWithoutARewrite) {
    // Given the text screen with a character in its bottom right cell, then 320 x 200 graphics,
    // then the text screen again
    auto r = open(kExact, qx::RecordShape::Monitor);
    qx::VideoState t = text_mode();
    t.text.write(2 * (80 * 25 - 1), 0xdb);  // a full block
    t.text.write(2 * (80 * 25 - 1) + 1, 0x0e);
    add(*r, t, 0);
    qx::VideoState g = graphics(320, 200);
    g.framebuffer.assign(g.framebuffer.size(), 3);
    add(*r, g, qx::kFrameNs);
    add(*r, t, 2 * qx::kFrameNs);
    finish(*r, 3 * qx::kFrameNs);
    // Then the file is 640 x 480 from its first image on, every image the whole screen or less
    const Played p = play();
    ASSERT_EQ(p.playback.width, 640);
    ASSERT_EQ(p.playback.height, 480);
    ASSERT_EQ(p.images.size(), 3u);
    for (const auto& image : p.images) {
        EXPECT_LE(image.left + image.width, 640);
        EXPECT_LE(image.top + image.height, 480);
    }
    // and each frame fills it: the block's 16 rows are 19 or 20 at the bottom right, the
    // graphics reach every corner
    int block = 0;
    for (int y = 480 - 24; y < 480; ++y)
        block += at(p.canvases[0], 640, 639, y) == rgb(qx::text_color(14));
    EXPECT_GE(block, 19);
    EXPECT_LE(block, 20);
    EXPECT_EQ(at(p.canvases[0], 640, 639, 479), rgb(qx::text_color(14)));
    EXPECT_EQ(at(p.canvases[1], 640, 0, 0), rgb(kFour[3]));
    EXPECT_EQ(at(p.canvases[1], 640, 639, 479), rgb(kFour[3]));
    EXPECT_EQ(p.canvases[2], p.canvases[0]);
}

TEST_F(GifRecordingTest, AFrameLongerThanOneImageCanHoldGoesOnInImagesThatChangeNothing) {
    // Given one frame shown for 1000 s (an image holds at most 655.35 s)
    auto r = open();
    qx::VideoState v = graphics(2, 2);
    v.framebuffer = {1, 2, 3, 0};
    add(*r, v, 0);
    finish(*r, 1000'000'000'000);
    // Then the delays add up to the whole time and the picture never changes
    const Played p = play();
    ASSERT_EQ(p.images.size(), 2u);
    EXPECT_EQ(p.images[0].delay_cs, 65535);
    EXPECT_EQ(p.playback.total_cs, 100000);
    EXPECT_EQ(p.canvases[0], p.canvases[1]);
}

TEST_F(GifRecordingTest, FailuresNameTheFileAndTheReason) {
    // A file in a folder that is not there cannot be opened
    std::string error;
    EXPECT_FALSE(GifRecording::open(path + ".d/x.gif", GifRecording::Create::Replace, kExact,
                                    kSquare, error));
    EXPECT_EQ(error, path + ".d/x.gif: No such file or directory");
    // A new recording never takes an existing name
    { auto r = open(); }
    EXPECT_FALSE(GifRecording::open(path, GifRecording::Create::New, kExact, kSquare, error));
    EXPECT_EQ(error, path + ": File exists");
    // A full device takes nothing: the first write fails, and the recording is over
    auto full =
        GifRecording::open("/dev/full", GifRecording::Create::Replace, kExact, kSquare, error);
    ASSERT_TRUE(full) << error;
    qx::VideoState v = graphics(2, 2);
    ASSERT_TRUE(full->add(v, 0, error)) << error;  // waits for its delay: nothing written yet
    v.framebuffer[0] = 1;
    EXPECT_FALSE(full->add(v, qx::kFrameNs, error));
    EXPECT_EQ(error, "/dev/full: No space left on device");
    EXPECT_FALSE(full->add(v, 2 * qx::kFrameNs, error));
    EXPECT_FALSE(full->finish(3 * qx::kFrameNs, error));
}

TEST_F(GifRecordingTest, TheFileIsAWholeGifAfterEveryFrameWritten) {
    // Given a recording some frames in, not finished
    auto r = open();
    qx::VideoState v = graphics(3, 3);
    GifPlayback playback;
    for (int k = 0; k < 5; ++k) {
        v.framebuffer[static_cast<size_t>(k)] = 2;
        add(*r, v, k * qx::kFrameNs);
        // Then what is on disk already plays to its trailer: every frame, the one waiting for
        // its delay included (the first one too, before the file's header is settled)
        EXPECT_TRUE(qx::test::play_gif(path, playback)) << playback.error;
        EXPECT_EQ(playback.images, k + 1);
    }
    // and the waiting frame lasts as long as it has been shown so far (the same picture until
    // 7 frames in: 100 ms)
    add(*r, v, 7 * qx::kFrameNs);
    EXPECT_TRUE(qx::test::play_gif(path, playback)) << playback.error;
    EXPECT_EQ(playback.images, 5);
    EXPECT_EQ(playback.total_cs, 10);
    // and the emergency end a signal handler makes leaves it so
    qx::gif_recordings_emergency_end();
    EXPECT_TRUE(qx::test::play_gif(path, playback)) << playback.error;
    EXPECT_EQ(playback.images, 5);
    EXPECT_EQ(playback.total_cs, 10);
}

TEST_F(GifRecordingTest, TheRewriteAtALargerSizeStaysInTheFileOpenedAndEndsWhole) {
    // Given a recording of a small mode, moved to another name once begun, a file put at its name
    auto r = open();
    qx::VideoState small = graphics(2, 2);
    add(*r, small, 0);
    small.framebuffer[0] = 1;
    add(*r, small, qx::kFrameNs);
    const std::string moved = path + ".moved";
    std::filesystem::rename(path, moved);
    std::ofstream(path) << "someone else's";
    // When a larger mode comes, and the process then ends on a signal
    add(*r, graphics(4, 4), 2 * qx::kFrameNs);
    qx::gif_recordings_emergency_end();
    // Then the file put at the name is as it was, and the recording is whole at the new size,
    // every frame of the old one in it and the larger one after them, with no other file beside
    // them
    std::ostringstream kept;
    kept << std::ifstream(path).rdbuf();
    EXPECT_EQ(kept.str(), "someone else's");
    GifPlayback playback;
    EXPECT_TRUE(qx::test::play_gif(moved, playback)) << playback.error;
    EXPECT_EQ(playback.width, 4);
    EXPECT_EQ(playback.images, 3);
    EXPECT_EQ(
        std::distance(
            std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()), {}),
        2);
}

TEST_F(GifRecordingTest, BrowserTimingKeepsTheFrameShownAtEach20msStep) {
    // Given frames at 0, 5, 12, 30 and 31 ms (the one at 5 ms seen at no step), the last two the
    // same as the first, and an end at 45 ms
    auto r = open(qx::RecordTiming::Browser);
    qx::VideoState v = graphics(2, 1);
    const std::vector<std::pair<int, uint8_t>> frames = {{0, 0}, {5, 1}, {12, 2}, {30, 0}, {31, 0}};
    for (const auto& [ms, colour] : frames) {
        v.framebuffer[0] = colour;
        add(*r, v, ms * 1'000'000LL);
    }
    finish(*r, 45'000'000);
    // Then the file shows what was on the screen at 0, 20 and 40 ms: colour 0 for one step, 2 for
    // one, and 0 again for the last, lasting up to 60 ms
    const Played p = play();
    ASSERT_EQ(p.images.size(), 3u);
    EXPECT_EQ(at(p.canvases[0], 2, 0, 0), rgb(kFour[0]));
    EXPECT_EQ(at(p.canvases[1], 2, 0, 0), rgb(kFour[2]));
    EXPECT_EQ(at(p.canvases[2], 2, 0, 0), rgb(kFour[0]));
    EXPECT_EQ(p.images[0].delay_cs, 2);
    EXPECT_EQ(p.images[1].delay_cs, 2);
    EXPECT_EQ(p.playback.total_cs, 6);
}

}  // namespace
