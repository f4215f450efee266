// The window backend on a real SDL window on an X server of each test's own: frames read back
// from the renderer, key events through the event queue.
#include "platform/display/sdl/display_sdl.h"

#include <gtest/gtest.h>

#ifdef QX_HAVE_SDL
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/fake_display.h"
#include "platform/core/fonts.h"
#include "platform/display/sdl/sdl_environment.h"
#include "platform/display/sdl/sdl_reach.h"
#include "platform/output/frame_argb.h"
#include "tests/video_states.h"
#endif
#if defined(QX_HAVE_SDL) && defined(QX_HAVE_X11)
#include "e2e/xvfb.h"
#endif

namespace {

#ifdef QX_HAVE_SDL

TEST(FitPicture, KeepsTheShapeCentredAtWholeMultiplesWhereTheyFit) {
    const struct {
        int out_w, out_h, src_w, src_h;
        bool square;
        qx::PictureRect want;
    } cases[] = {
        {1280, 960, 320, 200, false, {0, 0, 1280, 960}},     // 4 x 320 x 240
        {1000, 700, 320, 200, false, {180, 110, 640, 480}},  // 2 x, the height decides
        {1920, 1080, 320, 200, false, {320, 60, 1280, 960}},
        {1280, 960, 640, 400, false, {0, 0, 1280, 960}},  // the text screen: 2 x 640 x 480
        {640, 480, 640, 480, false, {0, 0, 640, 480}},    // already 4:3
        {1000, 700, 320, 200, true, {20, 50, 960, 600}},  // square pixels: 3 x 320 x 200
        {300, 300, 320, 200, false, {0, 37, 300, 225}},   // too small: the largest 4:3 rectangle
        {400, 150, 320, 200, false, {100, 0, 200, 150}},
        {0, 480, 320, 200, false, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::fit_picture(c.out_w, c.out_h, c.src_w, c.src_h, c.square), c.want)
            << c.out_w << "x" << c.out_h << " " << c.src_w << "x" << c.src_h;
}

TEST(InitialWindow, IsTheLargestWholeMultipleOf640x480ThatFitsTheDesktop) {
    const struct {
        int usable_w, usable_h, scale;
    } cases[] = {
        {1280, 1024, 2},                                // 1280 x 960 and a title bar
        {1920, 1040, 2},                                // a 1080p desktop less its panel
        {1280, 990, 1},                                 // no room for 960 rows and a title bar
        {3840, 2160, 4}, {800, 600, 1}, {600, 400, 1},  // smaller than the least: the least
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::initial_window_scale(c.usable_w, c.usable_h), c.scale)
            << c.usable_w << "x" << c.usable_h;
}

TEST(WindowEnvironment, NoSessionBusIsLaunchedAndXsComposeCacheIsUsedUnlessTheUserSaysOtherwise) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> variables;
        bool root;
        std::vector<std::string> sockets;  // paths that are sockets
        std::vector<std::string> present;  // paths that are there
        const char* session_bus;           // what is set, "" for nothing
        const char* compose_cache;
    };
    const std::string none = qx::kNoSessionBus;
    const Case kCases[] = {
        {"a desktop's session bus is left alone",
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}, {"HOME", "/home/u"}},
         false,
         {},
         {},
         "",
         "/home/u/.cache/qx/compose"},
        {"so is a bus asked to be launched",
         {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}},
         false,
         {},
         {},
         "",
         ""},
        {"a bus where D-Bus looks without an address is found there",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}},
         false,
         {"/run/user/1000/bus"},
         {},
         "",
         "/home/u/.cache/qx/compose"},
        {"no bus there (a runtime folder without one)",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}},
         false,
         {},
         {},
         none.c_str(),
         "/home/u/.cache/qx/compose"},
        {"no bus and no runtime folder (ssh, Xvfb)",
         {{"HOME", "/home/u"}},
         false,
         {},
         {},
         none.c_str(),
         "/home/u/.cache/qx/compose"},
        {"an empty address is none",
         {{"DBUS_SESSION_BUS_ADDRESS", ""}},
         false,
         {},
         {},
         none.c_str(),
         ""},
        {"a relative runtime folder is not looked in",
         {{"XDG_RUNTIME_DIR", "run"}},
         false,
         {"run/bus"},
         {},
         none.c_str(),
         ""},
        {"the user's cache folder",
         {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "/var/tmp/u-cache"}},
         false,
         {},
         {},
         none.c_str(),
         "/var/tmp/u-cache/qx/compose"},
        {"a relative cache folder is not one",
         {{"HOME", "/home/u"}, {"XDG_CACHE_HOME", "cache"}},
         false,
         {},
         {},
         none.c_str(),
         "/home/u/.cache/qx/compose"},
        {"the user's own compose cache",
         {{"HOME", "/home/u"}, {"XCOMPOSECACHE", "/home/u/cc"}},
         false,
         {},
         {},
         none.c_str(),
         ""},
        {"X's per-user compose cache already there",
         {{"HOME", "/home/u"}},
         false,
         {},
         {"/home/u/.compose-cache"},
         none.c_str(),
         ""},
        {"root, whom X keeps no cache for", {{"HOME", "/root"}}, true, {}, {}, none.c_str(), ""},
        {"no home", {}, false, {}, {}, none.c_str(), ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        qx::EnvironmentFacts facts;
        facts.variable = [&](const char* name) -> const char* {
            for (const auto& [k, v] : c.variables)
                if (std::strcmp(k, name) == 0) return v;
            return nullptr;
        };
        facts.root = c.root;
        auto in = [](const std::vector<std::string>& paths) {
            return [&paths](const std::string& p) {
                return std::find(paths.begin(), paths.end(), p) != paths.end();
            };
        };
        facts.is_socket = in(c.sockets);
        facts.exists = in(c.present);
        const qx::WindowEnvironment decided = qx::window_environment(facts);
        EXPECT_EQ(decided.session_bus, c.session_bus);
        EXPECT_EQ(decided.compose_cache, c.compose_cache);
    }
}

TEST(DisplayAddress, NamesTheSocketXsLibraryConnectsTo) {
    using Kind = qx::XDisplayAddress::Kind;
    const struct {
        const char* display;
        Kind kind;
        const char* host;
        int number;
    } cases[] = {
        {":0", Kind::Local, "", 0},
        {":12.1", Kind::Local, "", 12},
        {"unix:3", Kind::Local, "", 3},
        {"unix/:4", Kind::Local, "", 4},
        {"localhost:10.0", Kind::Tcp, "localhost", 10},  // as ssh forwards one
        {"tcp/example.org:2", Kind::Tcp, "example.org", 2},
        {"[::1]:5", Kind::Tcp, "::1", 5},
        {"/tmp/launch-x/org.x:0", Kind::Unknown, "", 0},  // a socket's path: left to SDL
        {"host::0", Kind::Unknown, "", 0},                // DECnet
        {":x", Kind::Unknown, "", 0},
        {":", Kind::Unknown, "", 0},
        {":70000", Kind::Unknown, "", 0},
        {"0", Kind::Unknown, "", 0},
        {"", Kind::Unknown, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        const qx::XDisplayAddress a = qx::x_display_address(c.display);
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == Kind::Unknown) continue;
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.number, c.number);
    }
}

TEST(DisplayReach, OnlyAWholeAnswerInTheProtocolsFormIsAnAnswer) {
    using qx::Reach;
    using Where = qx::test::FakeDisplay::Where;
    // An X server's refusal of a client without credentials: its head, then 8 bytes of reason.
    const std::string refusal = std::string("\x00\x06\x0b\x00\x00\x00\x02\x00", 8) + "No way..";
    // A Wayland compositor's callback done (object 2, 12 bytes, event 0) with its serial.
    const std::string done = std::string("\x02\x00\x00\x00\x00\x00\x0c\x00\x07\x00\x00\x00", 12);
    const struct {
        const char* name;
        Where where;
        std::vector<std::string> pieces;
        Reach want;
    } cases[] = {
        {"an X refusal", Where::XAbstract, {refusal}, Reach::Answered},
        {"an X refusal in pieces, over TCP",
         Where::XTcp,
         {refusal.substr(0, 1), refusal.substr(1, 6), refusal.substr(7)},
         Reach::Answered},
        {"an X socket file that says nothing", Where::XFile, {}, Reach::Silent},
        {"TCP that says nothing", Where::XTcp, {}, Reach::Silent},
        {"an X head whose rest never comes",
         Where::XAbstract,
         {refusal.substr(0, 12)},
         Reach::Silent},
        {"junk", Where::XAbstract, {"HTTP/1.1 400 Bad Request\r\n\r\n"}, Reach::Garbled},
        {"another version of X",
         Where::XAbstract,
         {std::string("\x01\x00\x0a\x00\x00\x00\x00\x00", 8)},
         Reach::Garbled},
        {"a Wayland sync answered", Where::Wayland, {done}, Reach::Answered},
        {"a Wayland sync answered in pieces",
         Where::Wayland,
         {done.substr(0, 5), done.substr(5)},
         Reach::Answered},
        {"a Wayland socket that says nothing", Where::Wayland, {}, Reach::Silent},
        {"junk on a Wayland socket", Where::Wayland, {"hello, world"}, Reach::Garbled},
    };
    char made[] = "/tmp/qx-reach-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string folder = made;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a socket that answers so, and holds the connection open after
        qx::test::FakeDisplay fake(c.where, c.pieces, folder);
        ASSERT_FALSE(fake.name().empty());
        // When it is asked, with a bound long enough for any answer that comes at all
        const int bound_ms = c.want == Reach::Silent ? 300 : 20000;
        const Reach got = c.where == Where::Wayland
                              ? qx::ask_wayland_display(folder + "/" + fake.name(), bound_ms)
                              : qx::ask_x_display(qx::x_display_address(fake.name()), bound_ms);
        // Then it is taken for what it is
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(fake.connections(), 1);
    }
    // Where nothing listens there is no connection, and SDL is left to say so
    EXPECT_EQ(qx::ask_wayland_display(folder + "/nothing", 300), Reach::NotReached);
    EXPECT_EQ(qx::ask_x_display(qx::x_display_address("127.0.0.1:1"), 300), Reach::NotReached);
    std::filesystem::remove_all(folder);
}

#ifdef QX_HAVE_X11
TEST(DisplayReach, ARealXServerAnswers) {
    qx::test::VirtualScreen screen;
    if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
    EXPECT_EQ(qx::ask_x_display(qx::x_display_address(screen.name()), 20000), qx::Reach::Answered);
}
#endif

// A window of the backend on a screen of the test's own. Its renderer is the one a person gets
// there (SDL's software one: Xvfb has no direct rendering) unless a test names another.
class SdlWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (screen_name().empty()) GTEST_SKIP() << "no Xvfb here";
        setenv("DISPLAY", screen_name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        open(false, nullptr);
    }
    void TearDown() override {
        if (display) display->restore();
        SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    }
    // render_driver: the SDL_RENDER_DRIVER a user might set; nullptr for none.
    void open(bool square, const char* render_driver) {
        if (display) display->restore();
        settings.square_pixels = square;
        SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
        if (render_driver)
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, render_driver);
        else
            SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        std::string why;
        qx::ProbedWindow window = qx::open_probed_window({"velaro", true, &settings}, why);
        display = std::move(window.display);
        probe = window.probe;
        ASSERT_TRUE(display) << why;
    }
    // Presents video in the window as it is and reads it back; out_w and out_h receive its size.
    std::vector<uint32_t> show_as_is(const qx::VideoState& video, int& out_w, int& out_h) {
        std::vector<uint32_t> argb;
        EXPECT_TRUE(probe->present_and_read(video, argb, out_w, out_h)) << SDL_GetError();
        return argb;
    }
    // Presents video in a window resized to out_w x out_h and reads it back.
    std::vector<uint32_t> show(const qx::VideoState& video, int out_w, int out_h) {
        probe->resize(out_w, out_h);
        int w = 0, h = 0;
        auto argb = show_as_is(video, w, h);
        EXPECT_EQ(w, out_w);
        EXPECT_EQ(h, out_h);
        return argb;
    }
    // Checks every output pixel: inside rect, the source pixel that nearest-neighbour sampling
    // of its centre lands on; outside, black.
    static void expect_scaled(const std::vector<uint32_t>& out, int out_w, int out_h,
                              const std::vector<uint32_t>& src, int src_w, int src_h,
                              const qx::PictureRect& rect) {
        ASSERT_EQ(out.size(), static_cast<size_t>(out_w) * static_cast<size_t>(out_h));
        long wrong = 0;
        std::string first;
        for (int y = 0; y < out_h; ++y) {
            for (int x = 0; x < out_w; ++x) {
                uint32_t want = 0xFF000000;
                if (x >= rect.x && x < rect.x + rect.w && y >= rect.y && y < rect.y + rect.h) {
                    const long sx = (2L * (x - rect.x) + 1) * src_w / (2L * rect.w);
                    const long sy = (2L * (y - rect.y) + 1) * src_h / (2L * rect.h);
                    want = src[static_cast<size_t>(sy * src_w + sx)];
                }
                const uint32_t got = out[static_cast<size_t>(y * out_w + x)] | 0xFF000000;
                if (got != want && wrong++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y);
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels differ, the first at " << first;
    }

    // Checks every output pixel of a picture scaled sharply into rect: up by the largest whole
    // multiple n that fits, pixels repeated, then to rect with linear filtering. Each output pixel
    // samples the n-times picture at its centre; where the texels around that point (a quarter
    // texel either way, for the renderers' rounding) all repeat one source pixel, it is that
    // pixel; at an edge between source pixels it lies between them, channel by channel. Outside
    // rect, black.
    static void expect_sharp(const std::vector<uint32_t>& out, int out_w, int out_h,
                             const std::vector<uint32_t>& src, int src_w, int src_h,
                             const qx::PictureRect& rect) {
        ASSERT_EQ(out.size(), static_cast<size_t>(out_w) * static_cast<size_t>(out_h));
        const int n = std::max(1, std::min(rect.w / src_w, rect.h / src_h));
        // The source pixels (along one axis) that output pixel i of `size` may show.
        auto sources = [n](int i, int size, int src_size, int& lo, int& hi) {
            if (size == n * src_size) {  // a whole multiple along this axis: no filtering
                lo = hi = i / n;
                return;
            }
            const double u = (i + 0.5) * (n * src_size) / size - 0.5;
            lo = std::clamp(static_cast<int>(std::floor(u - 0.25)), 0, n * src_size - 1) / n;
            hi = std::clamp(static_cast<int>(std::ceil(u + 0.25)), 0, n * src_size - 1) / n;
        };
        long wrong = 0;
        std::string first;
        for (int y = 0; y < out_h; ++y) {
            for (int x = 0; x < out_w; ++x) {
                const uint32_t got = out[static_cast<size_t>(y * out_w + x)] & 0xFFFFFF;
                bool ok = true;
                if (x < rect.x || x >= rect.x + rect.w || y < rect.y || y >= rect.y + rect.h) {
                    ok = got == 0;
                } else {
                    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
                    sources(x - rect.x, rect.w, src_w, x0, x1);
                    sources(y - rect.y, rect.h, src_h, y0, y1);
                    for (int shift : {0, 8, 16}) {
                        int lo = 255, hi = 0;
                        for (int sy = y0; sy <= y1; ++sy)
                            for (int sx = x0; sx <= x1; ++sx) {
                                const int c =
                                    (src[static_cast<size_t>(sy * src_w + sx)] >> shift) & 0xFF;
                                lo = std::min(lo, c);
                                hi = std::max(hi, c);
                            }
                        const int c = static_cast<int>(got >> shift) & 0xFF;
                        ok = ok && c >= lo - 2 && c <= hi + 2;
                    }
                }
                if (!ok && wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels off, the first at " << first;
    }

    // How many output rows each source row covers in column x of out: a pure row counts whole,
    // a blend of two source rows counts for each by its share of the colour (red channel).
    static std::vector<double> row_coverage(const std::vector<uint32_t>& out, int out_w,
                                            const std::vector<uint32_t>& src, int src_w, int src_h,
                                            const qx::PictureRect& rect, int x) {
        std::vector<double> cover(static_cast<size_t>(src_h), 0.0);
        auto red = [](uint32_t p) { return static_cast<double>((p >> 16) & 0xFF); };
        const int sx = (x - rect.x) * src_w / rect.w;
        for (int y = rect.y; y < rect.y + rect.h; ++y) {
            const double c = red(out[static_cast<size_t>(y * out_w + x)]);
            // The source row under the output row's centre, and its neighbour on the near side.
            const double v = (y - rect.y + 0.5) * src_h / rect.h;
            const int s = std::min(static_cast<int>(v), src_h - 1);
            const int t = std::clamp(v - s < 0.5 ? s - 1 : s + 1, 0, src_h - 1);
            const double a = red(src[static_cast<size_t>(s * src_w + sx)]);
            const double b = red(src[static_cast<size_t>(t * src_w + sx)]);
            const double share = a == b ? 1.0 : std::clamp((c - b) / (a - b), 0.0, 1.0);
            cover[static_cast<size_t>(s)] += share;
            if (t != s) cover[static_cast<size_t>(t)] += 1.0 - share;
        }
        return cover;
    }

    // A 320 x 200 frame whose neighbouring pixels all differ, in a palette of 256 colours.
    static qx::VideoState test_frame() {
        std::vector<qx::Rgb> palette;
        for (int i = 0; i < 256; ++i)
            palette.push_back({uint8_t(i), uint8_t(255 - i), uint8_t((i * 37) & 0xFF)});
        qx::VideoState v = qx::test::graphics_state(320, 200, std::move(palette));
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                v.framebuffer[static_cast<size_t>(y * 320 + x)] = uint8_t(x * 7 + y * 61);
        return v;
    }
    static std::vector<uint32_t> argb_of(const qx::VideoState& v) {
        std::vector<uint32_t> px(v.framebuffer.size());
        qx::indexed_to_argb(v.framebuffer.data(), v.width, v.height, v.width,
                            qx::palette_lut(v.palette), px.data(), v.width * 4);
        return px;
    }
    // A text screen with a known glyph and attribute, the cursor hidden.
    static qx::VideoState test_text() {
        qx::VideoState v;
        v.cursor_type = 0;
        v.text.write(160 * 1 + 2 * 2, 'A');
        v.text.write(160 * 1 + 2 * 2 + 1, 0x4E);  // yellow on red
        v.text.write(160 * 24 + 2 * 79, 0xB1);
        v.text.write(160 * 24 + 2 * 79 + 1, 0x1A);
        return v;
    }
    static std::vector<uint32_t> argb_of_text(const qx::VideoState& v) {
        std::vector<uint32_t> px(qx::kTextPixelWidth * qx::kTextPixelHeight);
        qx::text_to_argb(v, 0, px.data(), qx::kTextPixelWidth * 4);
        return px;
    }

#ifdef QX_HAVE_X11
    qx::test::VirtualScreen screen{"1600x1200x24"};
    std::string screen_name() const {
        return screen.name();
    }
#else
    std::string screen_name() const {
        return {};
    }  // no X server to open windows on
#endif
    qx::Settings settings;
    std::unique_ptr<qx::Display> display;
    qx::WindowProbe* probe = nullptr;  // into display
};

TEST_F(SdlWindow, TitleIsTheProgramsName) {
    EXPECT_EQ(probe->title(), "velaro");
}

TEST_F(SdlWindow, GraphicsFrameFillsA4To3WindowSharply) {
    // Given a known frame and palette; when shown in a 1280 x 960 window
    const qx::VideoState v = test_frame();
    const auto out = show(v, 1280, 960);
    // Then it is scaled 4 times and from there to 4.8 times down: blended rows only at the edges
    // between source rows, none across (4 is whole)
    const auto src = argb_of(v);
    expect_sharp(out, 1280, 960, src, 320, 200, {0, 0, 1280, 960});
    EXPECT_EQ(out[0] | 0xFF000000, 0xFF00FF00u);  // colour 0 is (0, 255, 0) in this palette
    for (int x = 0; x < 1280; x += 4)
        for (int k = 1; k < 4; ++k)
            ASSERT_EQ(out[static_cast<size_t>(x + k)], out[static_cast<size_t>(x)]) << x + k;
    // and every source row covers the same 4.8 rows of the window, blends counted by share (a
    // plain nearest scaling gives 4 or 5)
    const auto cover = row_coverage(out, 1280, src, 320, 200, {0, 0, 1280, 960}, 2);
    for (int y = 1; y + 1 < 200; ++y)
        EXPECT_NEAR(cover[static_cast<size_t>(y)], 4.8, 0.12) << "source row " << y;
}

TEST_F(SdlWindow, OtherWindowShapesGetBlackBorders) {
    const qx::VideoState v = test_frame();
    const auto src = argb_of(v);
    // Wider than 4:3: borders left and right, the largest whole multiple that fits (2 x)
    expect_sharp(show(v, 1000, 700), 1000, 700, src, 320, 200, {180, 110, 640, 480});
    // Taller: borders above and below
    expect_sharp(show(v, 700, 900), 700, 900, src, 320, 200, {30, 210, 640, 480});
}

TEST_F(SdlWindow, SquarePixelsSettingKeepsTheFramesOwnShape) {
    // At a whole multiple (3 x) every pixel is a plain block, nothing blended
    open(true, nullptr);
    const qx::VideoState v = test_frame();
    expect_scaled(show(v, 1000, 700), 1000, 700, argb_of(v), 320, 200, {20, 50, 960, 600});
}

TEST_F(SdlWindow, TextScreenShowsRomGlyphsInAttributeColours) {
    // Given a text screen; when shown in a 1280 x 960 window after a graphics frame (the
    // texture changes size)
    const qx::VideoState v = test_text();
    show(test_frame(), 1280, 960);
    const auto out = show(v, 1280, 960);
    // Then the 640 x 400 screen fills it, 2 x 2.4 output pixels per screen pixel, sharply
    const auto ref = argb_of_text(v);
    expect_sharp(out, 1280, 960, ref, 640, 400, {0, 0, 1280, 960});
    // and the cell at row 1, column 2 shows the font's 'A' in yellow on red
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool ink =
                qx::rom_font_8x16[size_t{'A'} * 16 + static_cast<size_t>(y)] & (0x80 >> x);
            ASSERT_EQ(ref[static_cast<size_t>((16 + y) * 640 + 16 + x)],
                      ink ? 0xFFFFFF55u : 0xFFAA0000u);
        }
    }
}

TEST_F(SdlWindow, ResizedItShowsTheLastFrameAgainByItself) {
    // Given a frame the program presented once
    const qx::VideoState v = test_frame();
    display->present(v);
    probe->settle();
    // When the window takes another size, and the program presents nothing more
    probe->resize(1000, 700);
    probe->settle();
    // Then the window shows that frame at its new size
    int w = 0, h = 0;
    std::vector<uint32_t> out;
    ASSERT_TRUE(probe->read_shown(out, w, h));
    ASSERT_EQ(w, 1000);
    ASSERT_EQ(h, 700);
    expect_sharp(out, 1000, 700, argb_of(v), 320, 200, {180, 110, 640, 480});
}

TEST_F(SdlWindow, WhereOpenGLIsSoftwareOnlyTheSoftwareRendererDrawsWithoutAContext) {
    // Given a screen without direct rendering (Xvfb) and no renderer asked for
    // Then the window draws with SDL's software renderer, told not to build an OpenGL context
    EXPECT_EQ(probe->renderer_name(), "software");
    const char* hint = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    ASSERT_NE(hint, nullptr);
    EXPECT_STREQ(hint, "0");
}

TEST_F(SdlWindow, TheRendererTheUserAsksForDrawsTheSamePixels) {
    // Given SDL_RENDER_DRIVER=opengl (software OpenGL on this screen), at the first window size
    open(false, "opengl");
    if (probe->renderer_name() != "opengl") GTEST_SKIP() << "no OpenGL renderer here";
    for (const qx::VideoState& v : {test_frame(), test_text()}) {
        int w = 0, h = 0;
        const auto out = show_as_is(v, w, h);
        const auto src = v.graphics ? argb_of(v) : argb_of_text(v);
        const int src_w = v.graphics ? v.width : qx::kTextPixelWidth;
        const int src_h = v.graphics ? v.height : qx::kTextPixelHeight;
        expect_sharp(out, w, h, src, src_w, src_h, qx::fit_picture(w, h, src_w, src_h, false));
    }
}

#ifdef QX_HAVE_X11
// What the X server holds of the window, at the screen depths the software renderer draws to
// the window's surface as it is (24) and through a conversion (16): each region of the frame in
// its colour as the depth stores it, the borders black.
TEST(SdlWindowOnTheServer, EachDepthGetsThePictureInItsOwnPixels) {
    const struct {
        const char* geometry;
        uint32_t red, green, white;  // the server's pixel values of the frame's colours
    } cases[] = {
        {"1600x1200x24", 0xF80000, 0x00FC00, 0xF8FCF8},
        {"1600x1200x16", 0xF800, 0x07E0, 0xFFFF},
    };
    // Colours every depth here holds exactly; the frame's left half red, its right half green
    // above white.
    qx::VideoState v =
        qx::test::graphics_state(320, 200, {{0, 0, 0}, {248, 0, 0}, {0, 252, 0}, {248, 252, 248}});
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            v.framebuffer[static_cast<size_t>(y * 320 + x)] = x < 160 ? 1 : y < 100 ? 2 : 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geometry);
        qx::test::VirtualScreen screen(c.geometry);
        if (screen.name().empty()) GTEST_SKIP() << "no Xvfb here";
        setenv("DISPLAY", screen.name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        qx::Settings settings;
        std::string why;
        qx::ProbedWindow window = qx::open_probed_window({"velaro", true, &settings}, why);
        ASSERT_TRUE(window.display) << why;
        // A window wider than 4:3 (borders left and right) and then the frame
        window.probe->resize(1000, 700);
        ASSERT_TRUE(window.probe->present_now(v));
        ::Display* x = XOpenDisplay(screen.name().c_str());
        ASSERT_NE(x, nullptr);
        const Window id = qx::test::window_of(x, getpid());
        ASSERT_NE(id, 0u);
        XImage* image = XGetImage(x, id, 0, 0, 1000, 700, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        // The picture: 640 x 480 from (180, 110)
        EXPECT_EQ(XGetPixel(image, 10, 350), 0u);   // border
        EXPECT_EQ(XGetPixel(image, 990, 350), 0u);  // border
        EXPECT_EQ(XGetPixel(image, 340, 350), c.red);
        EXPECT_EQ(XGetPixel(image, 660, 200), c.green);
        EXPECT_EQ(XGetPixel(image, 660, 500), c.white);
        XDestroyImage(image);
        XCloseDisplay(x);
        window.display->restore();
    }
    SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
}
#endif

class SdlKeysThroughWindow : public SdlWindow {
protected:
    static void key(SDL_Keycode sym, uint16_t mod, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    static void text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    std::vector<uint8_t> poll(qx::HostRequests* requests = nullptr) {
        probe->settle();  // the window's own thread has read what was pushed
        qx::Polled polled = display->poll();
        if (requests) *requests = polled.requests;
        return polled.keys;
    }
    void SetUp() override {
        SdlWindow::SetUp();
        if (IsSkipped()) return;
        poll();  // whatever opening the window queued
    }
};

TEST_F(SdlKeysThroughWindow, EachKeyPressGivesItsBytesOnce) {
    // Given presses as a window delivers them: a key down, then the text it typed (if any)
    key(SDLK_a, KMOD_NONE);
    text("a");
    key(SDLK_a, KMOD_LCTRL);  // no text: a control character
    key(SDLK_x, KMOD_LALT);
    text("x");  // the text input an Alt press may still bring
    key(SDLK_F1, KMOD_NONE);
    key(SDLK_e, KMOD_NONE);
    text("\xC3\xA9");  // é from a dead key
    key(SDLK_ESCAPE, KMOD_NONE);
    key(SDLK_DOWN, KMOD_NONE, true);  // held: repeats reach the program
    // Then the program gets each key's DOS bytes once, in order
    EXPECT_EQ(poll(), (std::vector<uint8_t>{'a', 1, 0, 0x2D, 0, 0x3B, 0x82, 27, 0, 0x50}));
}

TEST_F(SdlKeysThroughWindow, HotkeysBecomeHostRequestsOnly) {
    qx::HostRequests r;
    key(SDLK_F12, KMOD_LCTRL);
    key(SDLK_F12, KMOD_LCTRL);
    key(SDLK_F11, KMOD_LCTRL);
    key(SDLK_F12, KMOD_LCTRL);
    key(SDLK_F12, KMOD_LCTRL, true);  // a held hotkey acts once
    key(SDLK_F5, KMOD_LCTRL);
    EXPECT_TRUE(poll(&r).empty());
    EXPECT_EQ(r.speed_steps, 2);
    EXPECT_TRUE(r.screenshot);
    EXPECT_FALSE(r.quit);

    key(SDLK_RETURN, KMOD_LALT);
    EXPECT_TRUE(poll(&r).empty());
    EXPECT_FALSE(r.screenshot);
}

TEST_F(SdlKeysThroughWindow, ClosingTheWindowAsksToQuit) {
    qx::HostRequests r;
    SDL_Event e{};
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    poll(&r);
    EXPECT_TRUE(r.quit);
}

TEST_F(SdlKeysThroughWindow, KeysReadWhileTheProgramWaitsReachItsNextPoll) {
    // Given keys the window has read while the program was waiting for one
    key(SDLK_ESCAPE, KMOD_NONE);
    key(SDLK_F2, KMOD_NONE);
    probe->settle();
    // When the wait ends (at once: keys are waiting) and the program polls
    display->wait(1'000'000'000);
    // Then it gets them, in order
    EXPECT_EQ(poll(), (std::vector<uint8_t>{27, 0, 0x3C}));
}

TEST_F(SdlKeysThroughWindow, RestoreTwiceThenCallsAreHarmless) {
    display->restore();
    display->restore();
    const qx::Polled polled = display->poll();
    EXPECT_FALSE(polled.requests.quit);
    EXPECT_TRUE(polled.keys.empty());
    display->present(test_frame());
    display->wait(1'000'000);
}

#endif  // QX_HAVE_SDL

}  // namespace
