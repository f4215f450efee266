// The graphics services in-process, headless and on the virtual clock, with the real driver files
// that the build writes beside the test programs.
#include "platform/api/graphics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/runtime/runtime.h"

namespace {

// The headless machine; set before the runtime is first used.
const bool g_env = [] {
    setenv("QX_VIDEO", "none", 1);
    setenv("QX_CLOCK", "virtual", 1);
    return true;
}();

int16_t g_svga_answer = 0;
int16_t detect_svga() {
    return g_svga_answer;
}
int16_t detect_never() {
    return -1;
}
int16_t detect_mode0() {
    return 0;
}

qx::VideoState& video() {
    return qx::Runtime::get().video_state();
}
uint8_t pixel(int x, int y) {
    return video().framebuffer[static_cast<size_t>(y * video().width + x)];
}

std::string temp_dir() {
    char tmpl[] = "/tmp/qx-graphics-XXXXXX";
    return mkdtemp(tmpl);
}

// One test, because the registry lives as long as the process: four names at most.
TEST(Graphics, RegistryDetectionAndErrorCodes) {
    // Given a detection function that declines, registered under a name in any case.
    const int16_t never = installuserdriver("never", detect_never);
    EXPECT_EQ(installuserdriver("NEVER", detect_never), never) << "same name, same entry";

    // When no registered driver answers, the VGA probe picks driver 9, mode 2.
    int16_t driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(driver, VGA);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(getmaxx(), 639);
    EXPECT_EQ(getmaxy(), 479);
    EXPECT_EQ(getmaxcolor(), 15);
    closegraph();

    // A name registered again only replaces its detection function: "Svga256" answers mode 0.
    const int16_t svga = installuserdriver("Svga256", detect_never);
    EXPECT_EQ(installuserdriver("SVGA256", detect_svga), svga);
    EXPECT_NE(svga, never);
    for (int start = 0; start < 4; ++start) {
        EXPECT_EQ(installuserdriver("Svga256", detect_svga), svga);
        driver = DETECT;
        mode = 0;
        initgraph(&driver, &mode, "");
        EXPECT_EQ(driver, svga);
        EXPECT_EQ(mode, 0);
        EXPECT_EQ(graphresult(), grOk);
        EXPECT_EQ(getmaxx(), 319);
        EXPECT_EQ(getmaxy(), 199);
        EXPECT_EQ(getmaxcolor(), 255);
        closegraph();
    }

    // A driver whose file is nowhere: -3, and graphics stays off.
    installuserdriver("Nofile", detect_mode0);  // registered after "never" and "Svga256"
    g_svga_answer = -1;                         // so that "Nofile" is the first to answer
    driver = DETECT;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(driver, grFileNotFound);
    EXPECT_EQ(graphresult(), grFileNotFound);
    EXPECT_EQ(graphresult(), grOk) << "reading the error clears it";
    EXPECT_FALSE(video().graphics);
    g_svga_answer = 0;

    // The fifth name is refused with -11; the four entries stay.
    EXPECT_GE(installuserdriver("Four", detect_never), 0);
    EXPECT_EQ(installuserdriver("Fifth", detect_mode0), grError);
    EXPECT_EQ(graphresult(), grError);
    EXPECT_EQ(graphresult(), grOk);
    EXPECT_EQ(installuserdriver("svga256", detect_svga), svga);

    // The path given wins over the other folders: a broken file there gives -4, a folder of the
    // driver's name -3 (only a regular file is a driver file), and a mode the driver lacks -10.
    const std::string broken = temp_dir();
    std::ofstream(broken + "/SVGA256.BGI") << "not a driver";
    driver = DETECT;
    initgraph(&driver, &mode, broken.c_str());
    EXPECT_EQ(driver, grInvalidDriver);
    const std::string folder = temp_dir();
    mkdir((folder + "/SVGA256.BGI").c_str(), 0755);
    driver = DETECT;
    initgraph(&driver, &mode, folder.c_str());
    EXPECT_EQ(driver, grFileNotFound);
    driver = VGA;
    mode = 7;
    initgraph(&driver, &mode, "");
    EXPECT_EQ(driver, grInvalidMode);
    EXPECT_FALSE(video().graphics);
    std::filesystem::remove_all(broken);
    std::filesystem::remove_all(folder);
}

class Started : public ::testing::Test {
protected:
    void SetUp() override {
        installuserdriver("Svga256", detect_svga);
        int16_t driver = DETECT, mode = 0;
        initgraph(&driver, &mode, "");
        ASSERT_EQ(driver, installuserdriver("Svga256", detect_svga));
    }
    void TearDown() override { closegraph(); }
};

TEST_F(Started, DefaultsAfterEveryStart) {
    // Colours changed before a restart do not survive it.
    setcolor(3);
    setfillstyle(SOLID_FILL, 4);
    moveto(10, 10);
    closegraph();
    int16_t driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
    lineto(2, 0);  // from the default position (0, 0) in the default colour
    EXPECT_EQ(pixel(0, 0), 255);
    EXPECT_EQ(pixel(2, 0), 255);
    bar(5, 5, 6, 6);  // solid fill in the highest colour
    EXPECT_EQ(pixel(5, 5), 255);
    EXPECT_EQ(pixel(6, 6), 255);
    EXPECT_EQ(pixel(7, 7), 0);
    // The palette is the mode's default: colour 1 is the standard blue.
    EXPECT_EQ(video().palette[1], (qx::Rgb{0x00, 0x00, 0xAA}));
}

TEST_F(Started, DrawingOperations) {
    setfillstyle(SOLID_FILL, 9);
    bar(318, 198, 400, 400);  // clipped at the screen's edge
    EXPECT_EQ(pixel(319, 199), 9);
    EXPECT_EQ(pixel(317, 199), 0);
    setcolor(7);
    moveto(-10, 5);
    lineto(3, 5);
    EXPECT_EQ(pixel(0, 5), 7);
    EXPECT_EQ(pixel(3, 5), 7);
    EXPECT_EQ(pixel(4, 5), 0);
    cleardevice();
    EXPECT_EQ(pixel(319, 199), 0);
    EXPECT_EQ(pixel(0, 5), 0);
    lineto(1, 0);  // cleardevice put the position back at (0, 0)
    EXPECT_EQ(pixel(0, 0), 7);
    // Text: font 0 at size 24, each font pixel a 24 x 24 block; "0" at (64, 4) stays within the
    // 192 x 192 square of its glyph.
    cleardevice();
    setcolor(255);
    settextstyle(DEFAULT_FONT, HORIZ_DIR, 24);
    outtextxy(64, 4, "0");
    int set = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            if (pixel(x, y)) {
                ++set;
                EXPECT_TRUE(x >= 64 && x < 256 && y >= 4 && y < 196) << x << "," << y;
                EXPECT_EQ(pixel(x, y), 255);
            }
    EXPECT_GT(set, 0);
    EXPECT_EQ(set % (24 * 24), 0);
}

TEST_F(Started, ClosegraphLeavesABlankTextScreen) {
    video().text.write(0, 'A');
    video().text.write(1, 0x4F);
    video().cursor_row = 5;
    closegraph();
    EXPECT_FALSE(video().graphics);
    for (long i = 0; i < qx::kTextBytes; i += 2) {
        ASSERT_EQ(video().text.read(i), ' ');
        ASSERT_EQ(video().text.read(i + 1), 0x07);
    }
    EXPECT_EQ(video().cursor_row, 0);
    EXPECT_EQ(video().cursor_col, 0);
    closegraph();  // no effect while off
    EXPECT_FALSE(video().graphics);
    int16_t driver = DETECT, mode = 0;
    initgraph(&driver, &mode, "");
}

TEST(GraphicsOff, EveryNamedOperationEndsTheProgramWith255) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* name;
        void (*call)();
    } cases[] = {
        {"getmaxcolor", [] { getmaxcolor(); }},
        {"setcolor", [] { setcolor(1); }},
        {"setfillstyle", [] { setfillstyle(1, 1); }},
        {"bar", [] { bar(0, 0, 1, 1); }},
        {"cleardevice", [] { cleardevice(); }},
        {"moveto", [] { moveto(1, 1); }},
        {"lineto", [] { lineto(1, 1); }},
        {"settextstyle", [] { settextstyle(0, 0, 24); }},
        {"outtextxy", [] { outtextxy(0, 0, "x"); }},
    };
    closegraph();
    ASSERT_FALSE(video().graphics);
    for (const auto& c : cases) {
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(255), "") << c.name;
    }
}

}  // namespace
