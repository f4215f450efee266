#include "platform/output/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "e2e/png_read.h"
#include "tests/video_states.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Screenshot : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qx-shot-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string dir_;
};

TEST_F(Screenshot, TextModeWritesTheRawScreenAndAPicture) {
    qx::VideoState video;
    video.text.write(0, 'Q');
    video.text.write(1, 0x4E);
    std::string error;
    int number = 7;
    const std::string file = qx::write_screenshot(video, dir_, "prog", number, error);
    ASSERT_EQ(file, dir_ + "/prog-0007.scr") << error;
    const std::string bytes = read_all(file);
    ASSERT_EQ(bytes.size(), 4000u);
    EXPECT_EQ(bytes[0], 'Q');
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0x4E);
    EXPECT_TRUE(fs::exists(dir_ + "/prog-0007.png"));
    // and the 4:3 view, 640 x 480 (the PNG's header says so: width and height from byte 16)
    const std::string view = read_all(dir_ + "/prog-0007-view.png");
    ASSERT_GT(view.size(), 24u);
    auto be32 = [&](size_t at) {
        return (uint32_t{uint8_t(view[at])} << 24) | (uint32_t{uint8_t(view[at + 1])} << 16) |
               (uint32_t{uint8_t(view[at + 2])} << 8) | uint8_t(view[at + 3]);
    };
    EXPECT_EQ(be32(16), 640u);
    EXPECT_EQ(be32(20), 480u);
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
}

TEST(TextView, EachRowOfTheTextScreenStandsOnceOrTwiceInOrder) {
    // Given a rendered text screen whose rows are numbered in their first pixel's red and green
    std::vector<uint8_t> text(640 * 400 * 3);
    for (int y = 0; y < 400; ++y) {
        text[static_cast<size_t>(y) * 640 * 3] = static_cast<uint8_t>(y % 256);
        text[static_cast<size_t>(y) * 640 * 3 + 1] = static_cast<uint8_t>(y / 256);
    }
    // When it is stretched to 480 rows
    const auto view = qx::render_text_view(text);
    ASSERT_EQ(view.size(), 640u * 480 * 3);
    // Then the rows come in order, each once but one in five twice
    std::vector<int> times(400, 0);
    int last = -1;
    for (int y = 0; y < 480; ++y) {
        const size_t at = static_cast<size_t>(y) * 640 * 3;
        const int row = view[at] + 256 * view[at + 1];
        ASSERT_GE(row, last) << y;
        last = row;
        ++times[static_cast<size_t>(row)];
    }
    for (int r = 0; r < 400; ++r)
        EXPECT_EQ(times[static_cast<size_t>(r)], r % 5 == 0 ? 2 : 1) << r;
}

// In a shared folder someone may plant a link where a temporary file would go: the screenshot
// never writes through it.
TEST_F(Screenshot, NeverWritesThroughAPlantedLink) {
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep me";
    const std::string planted[] = {"prog-0001.scr.tmp",
                                   ".prog-0001.scr." + std::to_string(getpid()) + ".tmp"};
    for (const std::string& name : planted)
        fs::create_symlink(victim, dir_ + "/" + name);
    qx::VideoState video;
    std::string error;
    int number = 1;
    qx::write_screenshot(video, dir_, "prog", number, error);
    EXPECT_EQ(read_all(victim), "keep me");
}

// Two programs taking screenshots into one folder at the same time: each set is one program's
// whole, under a number of its own; neither replaces a file of the other's.
TEST_F(Screenshot, TwoProgramsAtOnceNeverShareOrReplaceANumber) {
    constexpr int kShots = 25;
    auto shoot = [&](uint8_t colour) {
        const qx::VideoState video =
            qx::test::graphics_state(4, 2, {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}}, colour);
        int number = 1;
        for (int i = 0; i < kShots; ++i) {
            std::string error;
            if (qx::write_screenshot(video, dir_, "prog", number, error).empty()) return false;
        }
        return true;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(shoot(2) ? 0 : 1);
    EXPECT_TRUE(shoot(1));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Then the folder holds both programs' shots, numbered 1 on, each set in one colour
    int red = 0, blue = 0;
    for (int n = 1; n <= 2 * kShots; ++n) {
        char stem[32];
        std::snprintf(stem, sizeof stem, "%s/prog-%04d", dir_.c_str(), n);
        qx::test::IndexedImage shot, view;
        ASSERT_TRUE(qx::test::read_indexed_png(std::string(stem) + ".png", shot)) << stem;
        ASSERT_TRUE(qx::test::read_indexed_png(std::string(stem) + "-view.png", view)) << stem;
        EXPECT_EQ(shot.at(0, 0), view.at(0, 0)) << stem;
        (shot.at(0, 0) == 1 ? red : blue) += 1;
    }
    EXPECT_EQ(red, kShots);
    EXPECT_EQ(blue, kShots);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 4 * kShots);
}

// A golden picture as text, one character a pixel (or a block of pixels), each character a colour.
using Legend = std::map<char, uint32_t>;

// Compares image against golden, each golden character standing for a block of block_w x block_h
// pixels; reports the first pixels that differ.
void expect_picture(const qx::test::RgbImage& image, const std::vector<std::string>& golden,
                    const Legend& legend, int block_w, int block_h) {
    int faults = 0;
    for (size_t gy = 0; gy < golden.size(); ++gy) {
        for (size_t gx = 0; gx < golden[gy].size(); ++gx) {
            const uint32_t want = legend.at(golden[gy][gx]);
            for (int y = 0; y < block_h; ++y) {
                for (int x = 0; x < block_w; ++x) {
                    const int px = static_cast<int>(gx) * block_w + x;
                    const int py = static_cast<int>(gy) * block_h + y;
                    const uint32_t got = image.at(px, py);
                    if (got == want || ++faults > 5) continue;
                    ADD_FAILURE() << "pixel " << px << "," << py << " (golden '" << golden[gy][gx]
                                  << "' at " << gx << "," << gy << "): " << std::hex << got
                                  << " for " << want;
                }
            }
        }
    }
}

// The text screen's picture, cell by cell (a full block 0xDB shows a cell's foreground, a space
// its background): yellow on blue; light red on blue with the blink bit set, which blinks the
// character (lit in a shot) and is no part of the background (blue, not light blue); a space in
// red on grey under the normal cursor, which covers the cell's two bottom scan lines in its
// foreground colour; a plain space.
TEST_F(Screenshot, TextScreenPictureMatchesItsGolden) {
    qx::VideoState video;
    const uint8_t cells[][2] = {{0xDB, 0x1E}, {0x20, 0x1E}, {0xDB, 0x9C},
                                {0x20, 0x9C}, {0x20, 0x74}, {0x20, 0x07}};
    for (int i = 0; i < 6; ++i) {
        video.text.write(i * 2, cells[i][0]);
        video.text.write(i * 2 + 1, cells[i][1]);
    }
    video.cursor_row = 0;
    video.cursor_col = 4;
    video.cursor_type = 2;
    std::string error;
    int number = 1;
    ASSERT_NE(qx::write_screenshot(video, dir_, "prog", number, error), "") << error;
    qx::test::RgbImage image;
    ASSERT_TRUE(qx::test::read_rgb_png(dir_ + "/prog-0001.png", image));
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 400);
    const Legend legend = {{'Y', 0xFFFF55}, {'b', 0x0000AA}, {'R', 0xFF5555},
                           {'r', 0xAA0000}, {'g', 0xAAAAAA}, {'.', 0x000000}};
    // One character per pixel: the first row of cells, 6 cells of 8 x 16.
    std::vector<std::string> golden(14, "YYYYYYYYbbbbbbbbRRRRRRRRbbbbbbbbgggggggg........");
    golden.insert(golden.end(), 2, "YYYYYYYYbbbbbbbbRRRRRRRRbbbbbbbbrrrrrrrr........");
    expect_picture(image, golden, legend, 1, 1);
    // Every other cell is a space in grey on black.
    for (int y = 16; y < 400; y += 7)
        for (int x = 0; x < 640; x += 5)
            ASSERT_EQ(image.at(x, y), 0u) << x << "," << y;
}

// A graphics shot's view for people: the frame stretched to the 4:3 shape of a period monitor,
// 1280 pixels across, each pixel a whole block.
TEST_F(Screenshot, GraphicsViewMatchesItsGoldenAtFourToThree) {
    qx::VideoState video =
        qx::test::graphics_state(4, 2, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
    video.framebuffer = {0, 1, 2, 3, 3, 2, 1, 0};
    std::string error;
    int number = 2;
    ASSERT_NE(qx::write_screenshot(video, dir_, "prog", number, error), "") << error;
    qx::test::RgbImage view;
    ASSERT_TRUE(qx::test::read_rgb_png(dir_ + "/prog-0002-view.png", view));
    ASSERT_EQ(view.width, 1280);
    ASSERT_EQ(view.height, 960) << "4:3";
    const Legend legend = {{'.', 0x000000}, {'R', 0xFF0000}, {'G', 0x00FF00}, {'B', 0x0000FF}};
    // One character per 320 x 160 block: each frame row is three of them high.
    expect_picture(view, {".RGB", ".RGB", ".RGB", "BGR.", "BGR.", "BGR."}, legend, 320, 160);
    // And the view is indexed, with the frame's palette and colour numbers
    qx::test::IndexedImage indexed;
    ASSERT_TRUE(qx::test::read_indexed_png(dir_ + "/prog-0002-view.png", indexed));
    ASSERT_EQ(indexed.palette.size(), video.palette.size());
    for (size_t i = 0; i < video.palette.size(); ++i) {
        EXPECT_EQ(indexed.palette[i].red, video.palette[i].r) << i;
        EXPECT_EQ(indexed.palette[i].green, video.palette[i].g) << i;
        EXPECT_EQ(indexed.palette[i].blue, video.palette[i].b) << i;
    }
    EXPECT_EQ(indexed.at(640, 0), 2);
    EXPECT_EQ(indexed.at(0, 959), 3);
}

}  // namespace
