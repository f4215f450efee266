// velaro from start to end as a user meets it: the built demo, headless on the virtual clock, seen
// through its trace, its screenshots and its text-screen captures. Each stage is checked against
// an independent model of what it must show; moments inside a stage come from the trace (the
// delays) or, where nothing is traced, from the platform's own drawing costs.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver_palette.h"
#include "gif_read.h"
#include "platform/core/clock.h"
#include "platform/core/driver_file.h"
#include "platform/core/fonts.h"
#include "platform/core/period_pc.h"
#include "png_read.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
using qx::test::IndexedImage;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr int kCellW = kWidth / 16;
constexpr int kCellH = kHeight / 16;
constexpr uint8_t kPicked = 35;  // the never-seeded generator's first number, 346, picks colour 35
constexpr uint8_t kDrawColour = 255;  // the drawing colour start-up leaves
const char* const kBanners[3] = {"Esto es solo una demostacion", "de como puede ser nuestro",
                                 "DEMO_DEMO_DEMO"};

// ---- running the demo ----

using Event = qx::test::TraceEvent;

struct DemoRun {
    int status = -1;
    std::string err;
    std::string dir;
    std::vector<Event> events;
    std::vector<std::string> shots;  // the files the shots went to, in order

    std::vector<double> times_of(const std::string& name) const {
        std::vector<double> out;
        for (const auto& e : events)
            if (e.name == name) out.push_back(e.ms);
        return out;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.name == "key") out.push_back(e.fields);
        return out;
    }
};

std::string ms_text(double ms) {
    char text[40] = {};
    std::snprintf(text, sizeof text, "%.6f", ms);
    return text;
}

// Runs velaro with a key script and screenshots at the given program times (ms); with `record`,
// every presented frame is recorded into run.dir/run.gif.
DemoRun run_velaro(const std::string& keys, const std::vector<double>& shot_at = {},
                   const std::string& speed = "period", bool record = false) {
    DemoRun run;
    run.dir = qx::test::make_temp_dir();
    qx::test::RunOptions options;
    if (record) {
        options.env["QX_RECORD"] = run.dir + "/run.gif";
        options.env["QX_RECORD_TIMING"] = "exact";  // every presented frame at its time
        // Square pixels: each source row is two rows of the file, read back row for row.
        options.env["QX_PIXELS"] = "square";
    }
    options.env["QX_TRACE"] = run.dir + "/trace.txt";
    options.env["QX_SHOT"] = run.dir;
    options.env["QX_KEYS"] = keys;
    options.env["QX_SPEED"] = speed;
    std::string at;
    for (double t : shot_at)
        at += (at.empty() ? "" : ",") + ms_text(t);
    if (!at.empty()) options.env["QX_SHOT_AT"] = at;
    const auto result = qx::test::run_program("velaro", options);
    run.status = result.status;
    run.err = result.err;
    for (const Event& e : qx::test::read_trace_events(run.dir + "/trace.txt")) {
        if (e.name == "shot") run.shots.push_back(e.fields);
        run.events.push_back(e);
    }
    return run;
}

// The moments of a run that the key does not change: every stage up to the spiral, taken from a
// run whose key, typed during the grid, ends it after the third banner.
struct Timeline {
    std::vector<double> walk_delays;           // the 35 delays of 50 ms
    std::array<std::vector<double>, 3> steps;  // each banner's delays of 3 ms
    std::vector<double> initgraphs, closegraphs;
    double spiral_start = 0;  // the fourth start-up done (the key is read there): passes begin
};

const Timeline& timeline() {
    static const Timeline t = [] {
        Timeline out;
        const DemoRun run = run_velaro("100:a");
        int banner = -1;
        for (const auto& e : run.events) {
            if (e.name == "closegraph") {
                out.closegraphs.push_back(e.ms);
                ++banner;
            }
            if (e.name == "initgraph") out.initgraphs.push_back(e.ms);
            if (e.name == "delay" && e.fields == "50") out.walk_delays.push_back(e.ms);
            if (e.name == "delay" && e.fields == "3" && banner >= 0 && banner < 3)
                out.steps[static_cast<size_t>(banner)].push_back(e.ms);
        }
        const auto keys = run.times_of("key");
        if (!keys.empty()) out.spiral_start = keys.front();
        return out;
    }();
    return t;
}

// ---- the graphics frames ----

struct Frame {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight, 0);

    // A filled rectangle, edges included, clipped to the screen; returns the pixels written.
    long bar(int left, int top, int right, int bottom, uint8_t colour) {
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, kWidth - 1);
        bottom = std::min(bottom, kHeight - 1);
        long written = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x, ++written)
                pixels[static_cast<size_t>(y * kWidth + x)] = colour;
        return written;
    }
    long cell(int x, int y, uint8_t colour) {
        return bar(x * kCellW, y * kCellH, x * kCellW + kCellW, y * kCellH + kCellH, colour);
    }
    // A digit of the 8 x 8 graphics font, each font pixel a size x size block.
    long glyph(int x, int y, char ch, int size, uint8_t colour) {
        long written = 0;
        for (int row = 0; row < 8; ++row) {
            const uint8_t bits =
                qx::graph_font_8x8[static_cast<size_t>(ch) * 8 + static_cast<size_t>(row)];
            for (int col = 0; col < 8; ++col)
                if (bits & (0x80 >> col))
                    written += bar(x + col * size, y + row * size, x + col * size + size - 1,
                                   y + row * size + size - 1, colour);
        }
        return written;
    }
};

// The folder a person looks in when a frame test fails: beside the build's test output.
fs::path actual_dir() {
    const fs::path dir = fs::current_path() / "velaro_e2e-actual";
    fs::create_directories(dir);
    return dir;
}

// Compares a screenshot with the expected frame; on a mismatch the shot is kept for a person.
::testing::AssertionResult frame_is(const std::string& shot, const Frame& expected,
                                    const std::string& name) {
    IndexedImage image;
    if (!qx::test::read_indexed_png(shot, image))
        return ::testing::AssertionFailure() << "no indexed screenshot at '" << shot << "'";
    if (image.width != kWidth || image.height != kHeight)
        return ::testing::AssertionFailure()
               << shot << " is " << image.width << "x" << image.height;
    long wrong = 0;
    std::string first;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t want = expected.pixels[static_cast<size_t>(y * kWidth + x)];
            if (image.at(x, y) == want) continue;
            if (wrong++ == 0)
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                        std::to_string(image.at(x, y)) + ", not " + std::to_string(want);
        }
    if (wrong == 0) return ::testing::AssertionSuccess();
    const fs::path kept = actual_dir() / (name + ".png");
    fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
    return ::testing::AssertionFailure() << name << ": " << wrong << " pixels differ, first "
                                         << first << "; the actual frame is " << kept;
}

// The colour-grid stage as it must draw, call by call, with the time each call starts on the
// period PC (the platform's own cost of each call).
struct GridStage {
    Frame frame;
    int64_t t_ns = 0;
    void state_call() { t_ns += qx::state_call_cost_ns(1.0); }
    void drawn(long pixels) { t_ns += qx::drawing_cost_ns(pixels, 1.0); }

    void grid() {
        for (int n = 0; n < 256; ++n) {
            state_call();
            drawn(frame.cell(n % 16, n / 16, static_cast<uint8_t>(n)));
        }
    }
    // Cells 0 .. visited-1 shown and repainted; the cell `showing`, if any, in colour 1.
    void walk(int visited, int showing) {
        for (int n = 0; n < visited; ++n)
            frame.cell(n % 16, n / 16, static_cast<uint8_t>(n));
        if (showing >= 0) frame.cell(showing % 16, showing / 16, 1);
    }
};

TEST(Velaro, GridThenWalkShowEachCellInItsColourAndTheVisitedOneInColour1) {
    // Given the moments of the walk's delays: at the k-th, cell k-1 is shown in colour 1.
    const auto& delays = timeline().walk_delays;
    ASSERT_EQ(delays.size(), 35u);
    const int visits[] = {1, 2, 16, 17, 35};
    std::vector<double> at;
    for (int k : visits)
        at.push_back(delays[static_cast<size_t>(k - 1)]);
    // When velaro is shot at those moments
    const DemoRun run = run_velaro("100:a", at);
    ASSERT_EQ(run.shots.size(), std::size(visits)) << run.err;
    // Then each frame is the grid (cell n in colour n, sharing its edges with the cells drawn
    // after it, rows 193 to 199 still black) with the cells before k-1 repainted in their colour.
    for (size_t i = 0; i < std::size(visits); ++i) {
        GridStage stage;
        stage.grid();
        stage.walk(visits[i] - 1, visits[i] - 1);
        EXPECT_TRUE(frame_is(run.shots[i], stage.frame, "walk-" + std::to_string(visits[i])));
    }
}

// The zoom and the countdown, from the end of the walk: the frame after each call and the
// moment, halfway through that call's cost, at which a shot shows it.
struct Moment {
    std::string name;
    double ms = 0;
    Frame frame;
};

std::vector<Moment> zoom_and_countdown_moments(double walk_end_ms) {
    GridStage stage;
    stage.grid();
    stage.walk(35, -1);
    stage.t_ns = static_cast<int64_t>(std::llround(walk_end_ms * 1e6));
    stage.state_call();  // the last visited cell back in its colour
    stage.drawn(stage.frame.cell(34 % 16, 34 / 16, 34));
    std::vector<Moment> out;
    auto keep = [&](const std::string& name, int64_t start_ns) {
        const double ms = (static_cast<double>(start_ns) + static_cast<double>(stage.t_ns)) / 2e6;
        out.push_back({name, ms, stage.frame});
    };
    stage.state_call();
    int x_x = 3 * kCellW, y_y = 3 * kCellH, X_x = x_x + kCellW, Y_y = y_y + kCellH;
    const std::set<int> shown = {1, 60, 239, 240};
    int drawn = 0;
    while (x_x > 0 || X_x < 320 || y_y > 0 || Y_y < 200) {
        const int64_t start = stage.t_ns;
        stage.drawn(stage.frame.bar(x_x, y_y, X_x, Y_y, kPicked));
        if (shown.count(++drawn)) keep("zoom-" + std::to_string(drawn), start);
        if (x_x > 0) --x_x;
        if (X_x < 320) ++X_x;
        if (y_y > 0) --y_y;
        if (Y_y < 200) ++Y_y;
    }
    stage.state_call();  // the text style
    for (int n = 5; n >= 0; --n) {
        for (int i = 0; i < 5; ++i) {
            stage.state_call();
            stage.drawn(stage.frame.bar(0, 0, kWidth, kHeight, 0));
            stage.state_call();
            stage.drawn(stage.frame.bar(0, 0, kWidth, kHeight, kPicked));
        }
        const int64_t start = stage.t_ns;
        stage.drawn(stage.frame.glyph(64, 4, static_cast<char>('0' + n), 24, kDrawColour));
        keep("digit-" + std::to_string(n), start);
    }
    out.push_back({"end", static_cast<double>(stage.t_ns) / 1e6, stage.frame});
    return out;
}

TEST(Velaro, ZoomFillsTheScreenInThePickedColourAndTheCountdownEndsOn0) {
    // Given the frames the zoom and the countdown must leave, and when each is on the screen
    ASSERT_EQ(timeline().walk_delays.size(), 35u);
    ASSERT_FALSE(timeline().closegraphs.empty());
    auto moments = zoom_and_countdown_moments(timeline().walk_delays.back() + 50);
    const Moment end = moments.back();
    moments.pop_back();
    ASSERT_NEAR(end.ms, timeline().closegraphs.front(), 0.001)
        << "the stage's calls and their costs no longer add up to the traced end";
    std::vector<double> at;
    for (const auto& m : moments)
        at.push_back(m.ms);
    at.push_back(timeline().closegraphs.front());  // what the first banner's closegraph finds
    // When velaro is shot at those moments
    const DemoRun run = run_velaro("100:a", at);
    ASSERT_EQ(run.shots.size(), at.size()) << run.err;
    // Then: the first rectangle is the cell one column right of and one row below the last visited
    // cell; the one before last misses column 319; the last covers the screen; then the six digits,
    // 5 to 0, in colour 255 at (64, 4), 192 pixels square, on the picked colour.
    for (size_t i = 0; i < moments.size(); ++i)
        EXPECT_TRUE(frame_is(run.shots[i], moments[i].frame, moments[i].name));
    EXPECT_TRUE(frame_is(run.shots.back(), moments.back().frame, "before-the-banners"));
}

// ---- the banners ----

using TextScreen = std::array<uint8_t, 4000>;

bool glyph_pixel(const char* text, int column, int row) {
    if (column < 0) return false;
    const auto code = static_cast<uint8_t>(text[column / 8]);
    const uint8_t bits =
        qx::rom_font_8x16[static_cast<size_t>(code) * 16 + static_cast<size_t>(row)];
    return (bits & (0x80 >> (column % 8))) != 0;
}

// Glyph row `row` of the pixel column that scroll step s (from 0) of banner b brings in at the
// right edge. Each pixel column of the text takes 8 steps; at its k-th step the glyph rows from
// 2k down still show the column before it, which for a banner's first column is the last one of
// the banner before (nothing before the first banner). Hence the backward lean.
bool step_pixel(int banner, int s, int row) {
    const int column = s / 8;
    const int k = s % 8 + 1;
    const int from = row < 2 * k ? column : column - 1;
    if (from >= 0) return glyph_pixel(kBanners[banner], from, row);
    if (banner == 0) return false;
    const char* before = kBanners[banner - 1];
    return glyph_pixel(before, static_cast<int>(std::strlen(before)) * 8 - 1, row);
}

// The text screen after `steps` scroll steps of banner b: the bands, and in each screen column
// the pixel column brought in 79 - c steps ago, glyph row i on text rows 2i and 2i + 1.
TextScreen banner_screen(int banner, int steps) {
    TextScreen screen{};
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            const int s = steps - 1 - (79 - c);
            const bool set = s >= 0 && step_pixel(banner, s, r / 2);
            screen[static_cast<size_t>(r * 160 + c * 2)] = set ? 0xDB : 0x20;
            screen[static_cast<size_t>(r * 160 + c * 2 + 1)] = c < 39 ? 0x40 : 0x04;
        }
    return screen;
}

TextScreen read_screen(const std::string& path) {
    TextScreen screen{};
    const std::string bytes = qx::test::read_file(path);
    if (bytes.size() == screen.size()) std::copy(bytes.begin(), bytes.end(), screen.begin());
    return screen;
}

uint8_t ch_at(const TextScreen& s, int row, int col) {
    return s[static_cast<size_t>(row * 160 + col * 2)];
}
uint8_t attr_at(const TextScreen& s, int row, int col) {
    return s[static_cast<size_t>(row * 160 + col * 2 + 1)];
}

std::string show(const TextScreen& s) {
    std::string out;
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c)
            out += ch_at(s, r, c) == 0xDB ? '#' : ch_at(s, r, c) == 0x20 ? '.' : '?';
        out += '\n';
    }
    return out;
}

struct BannerCase {
    int banner;  // 0 to 2
    int steps;   // scroll steps done when the capture is taken
};

TEST(Velaro, BannersScrollGiantLettersThroughTheTextScreen) {
    // Given captures during the banners, each taken as a step's 3 ms pause begins
    // (The first pause begins at the moment of the closegraph, whose shot shows graphics: the
    // earliest capture of a banner is after its second step.)
    const BannerCase cases[] = {{0, 2}, {0, 8}, {0, 64},   {0, 80}, {0, 81},  {0, 700}, {0, 1792},
                                {1, 2}, {1, 9}, {1, 1600}, {2, 2},  {2, 330}, {2, 896}};
    std::vector<double> at;
    for (const auto& c : cases) {
        const auto& steps = timeline().steps[static_cast<size_t>(c.banner)];
        ASSERT_EQ(steps.size(), 64 * std::strlen(kBanners[c.banner]));
        at.push_back(steps[static_cast<size_t>(c.steps - 1)]);
    }
    // When velaro is captured at those moments
    const DemoRun run = run_velaro("100:a", at);
    ASSERT_EQ(run.shots.size(), std::size(cases)) << run.err;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE("banner " + std::to_string(c.banner + 1) + " after " +
                     std::to_string(c.steps) + " steps");
        ASSERT_EQ(fs::path(run.shots[i]).extension(), ".scr");
        const TextScreen screen = read_screen(run.shots[i]);
        // Then the red band is columns 0 to 38 and the black one 39 to 79, on every row
        for (int r = 0; r < 25; ++r) {
            EXPECT_EQ(attr_at(screen, r, 38), 0x40);
            EXPECT_EQ(attr_at(screen, r, 39), 0x04);
        }
        // and each glyph row fills two text rows; glyph row 12 has row 24 to itself
        for (int g = 0; g < 12; ++g)
            for (int col = 0; col < 80; ++col)
                EXPECT_EQ(ch_at(screen, 2 * g, col), ch_at(screen, 2 * g + 1, col));
        // and the whole screen is the letters as they must stand, 8 columns per pixel, leaning
        // back, glyph rows 13 to 15 nowhere
        const TextScreen expected = banner_screen(c.banner, c.steps);
        EXPECT_TRUE(screen == expected) << "got\n"
                                        << show(screen) << "expected\n"
                                        << show(expected);
    }
}

TEST(Velaro, BannerCharactersLeaveThroughColumn0) {
    // Given a step s of the first banner that brings in blocks, unlike step s + 1
    const auto& steps = timeline().steps[0];
    ASSERT_EQ(steps.size(), 64u * 28);
    auto right_edge = [](const TextScreen& screen) {
        std::string column;
        for (int r = 0; r < 25; ++r)
            column += static_cast<char>(ch_at(screen, r, 79));
        return column;
    };
    int s = 100;
    while (right_edge(banner_screen(0, s)).find('\xDB') == std::string::npos ||
           right_edge(banner_screen(0, s)) == right_edge(banner_screen(0, s + 1)))
        ++s;
    // When the screen is captured after s, s + 1, s + 79 and s + 80 steps
    const DemoRun run = run_velaro(
        "100:a", {steps[static_cast<size_t>(s - 1)], steps[static_cast<size_t>(s)],
                  steps[static_cast<size_t>(s + 78)], steps[static_cast<size_t>(s + 79)]});
    ASSERT_EQ(run.shots.size(), 4u) << run.err;
    const TextScreen a = read_screen(run.shots[0]), a1 = read_screen(run.shots[1]);
    const TextScreen b = read_screen(run.shots[2]), b1 = read_screen(run.shots[3]);
    // Then what column 79 got stands in column 0 79 steps later, and the next step replaces it
    // there with what came in after it: it has left the screen
    for (int r = 0; r < 25; ++r) {
        EXPECT_EQ(ch_at(b, r, 0), ch_at(a, r, 79)) << "row " << r;
        EXPECT_EQ(ch_at(b1, r, 0), ch_at(a1, r, 79)) << "row " << r;
    }
    EXPECT_NE(right_edge(a), right_edge(a1));
}

TEST(Velaro, TraceShowsTheWalkThenThreeBannersOf64StepsPerCharacter) {
    // Given a run whose key, typed during the grid, ends it after the third banner
    const DemoRun run = run_velaro("100:a");
    ASSERT_EQ(run.status, 0) << run.err;
    // When its trace is read as runs of equal events
    std::vector<std::string> got;
    std::string last;
    int count = 0;
    for (const auto& e : run.events) {
        const std::string item = e.name + (e.fields.empty() ? "" : " " + e.fields);
        if (item == last) {
            ++count;
            continue;
        }
        if (count > 0) got.push_back(last + " x" + std::to_string(count));
        last = item;
        count = 1;
    }
    got.push_back(last + " x" + std::to_string(count));
    // Then: start-up, the walk's 35 pauses, three banners each between a closegraph and an
    // initgraph with 64 pauses of 3 ms per character, then the key, text mode and the end.
    const std::vector<std::string> want = {"initgraph 11 0 0 x1",
                                           "delay 50 x35",
                                           "closegraph x1",
                                           "delay 3 x" + std::to_string(64 * 28),
                                           "initgraph 11 0 0 x1",
                                           "closegraph x1",
                                           "delay 3 x" + std::to_string(64 * 25),
                                           "initgraph 11 0 0 x1",
                                           "closegraph x1",
                                           "delay 3 x" + std::to_string(64 * 14),
                                           "initgraph 11 0 0 x1",
                                           "key 61 x1",
                                           "closegraph x1",
                                           "exit 0 x1"};
    EXPECT_EQ(got, want);
}

// ---- the spiral ----

struct Pass {
    double twist_deg;
    double step;
    uint8_t colour;
};
const Pass kPasses[3] = {{13.0, 2.82, 35}, {85.6, 2.17, 28}, {281.5, 2.48, 23}};

// The points of the arm a pass leaves on the screen (start angle 179): point k at radius k * step
// (summed step by step) in the direction 179 + (k + 1) * twist degrees, x offsets scaled by the
// 4:3 aspect factor, each rounded to the nearest pixel.
std::vector<std::pair<int, int>> last_arm(const Pass& pass) {
    const double grad = 4 * std::atan(1.0) / 180;
    const double cuadra = (320.0 / 200.0) / (4.0 / 3.0);
    std::vector<std::pair<int, int>> points;
    double r = 0;
    for (int k = 0; r < 100 * 2.5; ++k, r += pass.step) {
        const double dir = 179 + (k + 1) * pass.twist_deg * grad;
        points.push_back({160 + static_cast<int>(std::floor(r * std::cos(dir) * cuadra + 0.5)),
                          100 + static_cast<int>(std::floor(r * std::sin(dir) + 0.5))});
    }
    return points;
}

// The end of each of the first passes: a run whose key comes during pass n ends after it; the
// moment its key is read is the end of pass n.
struct PassEnds {
    std::vector<double> end_ms;  // end of pass 1, 2, 3
};

const PassEnds& pass_ends() {
    static const PassEnds ends = [] {
        PassEnds out;
        double start = timeline().spiral_start;
        for (int n = 0; n < 3; ++n) {
            const DemoRun run = run_velaro(ms_text(start + 1) + ":a");
            const auto keys = run.times_of("key");
            if (keys.size() != 1) break;
            out.end_ms.push_back(keys.front());
            start = keys.front();
        }
        return out;
    }();
    return ends;
}

fs::path golden_path() {
    return fs::path(QX_SOURCE_DIR) / "tests/fixtures/velaro-first-pass.png";
}

// On the real clock the first banner's 1,792 pauses of 3 ms keep to their deadlines in program
// time: each starts exactly 3 ms after the one before, and the banner lasts 5.376 s of program
// time, however late the thread woke; a stall longer than a frame is given up, never rushed.
TEST(Velaro, OnTheRealClockTheFirstBannersPausesKeepTheirSum) {
    const std::string dir = qx::test::make_temp_dir();
    const std::string trace = dir + "/trace.txt";
    auto inits = [&] {
        int n = 0;
        for (const auto& line : qx::test::read_trace(trace))
            n += line.event.rfind("initgraph", 0) == 0;
        return n;
    };
    // Stopped once the banner is over: the demo would run on to the spiral.
    const auto r = qx::test::run_program(
        "velaro", {.env = {{"QX_CLOCK", "real"}, {"QX_KEYS", "100000000:a"}, {"QX_TRACE", trace}},
                   .while_running = [&](int pid) {
                       while (inits() < 2 && kill(pid, 0) == 0)
                           std::this_thread::sleep_for(std::chrono::milliseconds(50));
                       kill(pid, SIGTERM);
                   }});
    ASSERT_EQ(r.signal, SIGTERM) << r.err;
    std::vector<long long> starts;  // each scroll step's pause, then the end of the last one
    bool in_banner = false;
    for (const auto& line : qx::test::read_trace(trace)) {
        if (line.event == "closegraph" && starts.empty()) in_banner = true;
        if (!in_banner) continue;
        if (line.event == "delay 3") starts.push_back(line.us);
        if (line.event.rfind("initgraph", 0) == 0) {
            starts.push_back(line.us);
            break;
        }
    }
    ASSERT_EQ(starts.size(), 1793u);
    EXPECT_EQ(qx::test::pauses_off_their_deadlines(starts, 3'000), "");
    fs::remove_all(dir);
}

TEST(Velaro, FirstThreeSpiralPassesHaveTheirTwistStepAndColour) {
    // Given the ends of the first three passes
    const auto& ends = pass_ends().end_ms;
    ASSERT_EQ(ends.size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
        SCOPED_TRACE("pass " + std::to_string(n + 1));
        // When velaro is shot as pass n ends (its key came during the pass)
        const double key_ms = (n == 0 ? timeline().spiral_start : ends[n - 1]) + 1;
        const DemoRun run = run_velaro(ms_text(key_ms) + ":a", {ends[n]});
        ASSERT_EQ(run.shots.size(), 1u) << run.err;
        IndexedImage image;
        ASSERT_TRUE(qx::test::read_indexed_png(run.shots[0], image));
        ASSERT_EQ(image.width, kWidth);
        // Then the screen holds only black and the pass colour
        std::set<uint8_t> colours(image.pixels.begin(), image.pixels.end());
        EXPECT_EQ(colours, (std::set<uint8_t>{0, kPasses[n].colour}));
        // and the last arm's points, from the twist and step of this pass, are lit in it (the old
        // arm's black segments may cut a few)
        int on_screen = 0, lit = 0;
        for (const auto& [x, y] : last_arm(kPasses[n])) {
            if (x < 0 || x >= kWidth || y < 0 || y >= kHeight) continue;
            ++on_screen;
            lit += image.at(x, y) == kPasses[n].colour;
        }
        EXPECT_GT(on_screen, 30);
        EXPECT_GE(lit * 100, on_screen * 85) << lit << " of " << on_screen << " points lit";
        if (n == 0) {
            // and the first pass ends on the reviewed frame, pixel for pixel
            IndexedImage golden;
            ASSERT_TRUE(qx::test::read_indexed_png(golden_path().string(), golden))
                << golden_path();
            Frame expected;
            expected.pixels = golden.pixels;
            EXPECT_TRUE(frame_is(run.shots[0], expected, "first-pass"));
        }
    }
}

// ---- keys ----

struct KeyCase {
    std::string name;
    double key_ms;
};

TEST(Velaro, KeyBeforeTheSpiralEndsTheRunAfterTheThirdBannerWithoutAPass) {
    const auto& t = timeline();
    ASSERT_EQ(t.walk_delays.size(), 35u);
    ASSERT_EQ(t.steps[2].size(), 64u * 14);
    const KeyCase cases[] = {
        {"during the grid", t.walk_delays[0] - 20},
        {"during the walk", t.walk_delays[20] + 10},
        {"during the countdown", t.closegraphs[0] - 1},
        {"during the first banner", t.steps[0][100] + 1},
        {"at the end of the third banner", t.steps[2].back() + 1},
        {"as the spiral would begin", t.spiral_start},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a key typed at that moment
        const DemoRun run = run_velaro(ms_text(c.key_ms) + ":a");
        ASSERT_EQ(run.status, 0) << run.err;
        // Then every stage runs in full, the key is read when the third banner is over, with no
        // pass in between (no time passes), and the run ends in text mode
        EXPECT_EQ(run.times_of("delay").size(), 35u + 64 * (28 + 25 + 14));
        ASSERT_EQ(run.keys(), std::vector<std::string>{"61"});
        EXPECT_EQ(run.times_of("key").front(), t.spiral_start);
        ASSERT_GE(run.events.size(), 2u);
        EXPECT_EQ(run.events[run.events.size() - 2].name, "closegraph");
        EXPECT_EQ(run.events.back().name + " " + run.events.back().fields, "exit 0");
    }
}

TEST(Velaro, KeyDuringAPassEndsTheRunAfterThatPassAndOnlyOneKeyIsRead) {
    const auto& ends = pass_ends().end_ms;
    ASSERT_EQ(ends.size(), 3u);
    const double start = timeline().spiral_start;
    ASSERT_GT(ends[0] - start, 10.0) << "a pass takes its time at period speed";
    const struct {
        std::string name;
        std::string keys;
        double ends_at;
    } cases[] = {
        // The first poll of the keyboard, at the spiral's start, costs 10 µs: a key 5 µs later is
        // already too late for it.
        {"just after the first poll", ms_text(start + 0.005) + ":a", ends[0]},
        {"early in the first pass, with a second key",
         ms_text(start + 1) + ":a," + ms_text(start + 2) + ":b", ends[0]},
        {"at the end of the first pass", ms_text(ends[0] - 0.001) + ":a", ends[0]},
        {"in the middle of the second pass, with a second key",
         ms_text((ends[0] + ends[1]) / 2) + ":a," + ms_text((ends[0] + ends[1]) / 2) + ":b",
         ends[1]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a key (and perhaps another) typed during a pass
        const DemoRun run = run_velaro(c.keys);
        ASSERT_EQ(run.status, 0) << run.err;
        // Then the pass runs to its end, exactly one key is read there, and the run ends
        EXPECT_EQ(run.keys(), std::vector<std::string>{"61"});
        ASSERT_EQ(run.times_of("key").size(), 1u);
        EXPECT_EQ(run.times_of("key").front(), c.ends_at);
        EXPECT_EQ(run.times_of("closegraph").size(), 4u);
        EXPECT_EQ(run.events.back().name + " " + run.events.back().fields, "exit 0");
    }
}

// ---- what the viewer sees: the presented frames, recorded ----

// The monitor of the period: 70 frames a second, the visible part of each 400 of its 449 scan
// lines, a 200-line picture's lines spread evenly over it.
constexpr int64_t kVisibleNs = qx::kFrameNs * 400 / 449;
int64_t beam_ns(int64_t frame, int y) {
    return frame * qx::kFrameNs + kVisibleNs * y / kHeight;
}

// A run whose key, typed during the grid, ends it after the third banner, recorded.
const DemoRun& recorded_run() {
    static const DemoRun run = run_velaro("100:a", {}, "period", true);
    return run;
}

// A presented frame as the recording holds it, at 320 x 200 (the file holds graphics doubled).
struct Presented {
    int64_t frame = 0;  // its number in the 70 Hz count
    std::vector<uint32_t> pixels = std::vector<uint32_t>(kWidth * kHeight, 0);
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * kWidth + x)]; }
};

// The recorded frames whose scan starts in [from_ms, to_ms), in order. A frame the same as the
// one before is not stored again, so each stands for those that follow it until the next. (The
// recording's times are in 10 ms; a frame's number is its start's nearest in the 70 Hz count.)
std::vector<Presented> presented(double from_ms, double to_ms) {
    std::vector<Presented> out;
    qx::test::GifPlayback playback;
    qx::test::play_gif(recorded_run().dir + "/run.gif", playback,
                       [&](const qx::test::GifImage& image, const qx::test::GifCanvas& canvas) {
                           const double ms = static_cast<double>(image.start_cs) * 10;
                           Presented p;
                           p.frame = std::llround(ms * 1e6 / static_cast<double>(qx::kFrameNs));
                           const double start = static_cast<double>(p.frame * qx::kFrameNs) / 1e6;
                           if (start < from_ms || start >= to_ms || playback.width != 2 * kWidth)
                               return;
                           for (int y = 0; y < kHeight; ++y)
                               for (int x = 0; x < kWidth; ++x)
                                   p.pixels[static_cast<size_t>(y * kWidth + x)] =
                                       canvas[static_cast<size_t>(2 * y * 2 * kWidth + 2 * x)];
                           out.push_back(std::move(p));
                       });
    return out;
}

// When each call of the zoom and the countdown starts and ends on the period PC, from the end
// of the walk.
struct ZoomCountdown {
    struct Bar {
        int64_t t0 = 0, t1 = 0;
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    std::vector<Bar> zoom;
    struct Digit {
        int n = 0;
        int64_t t0 = 0, t1 = 0;  // drawn
        int64_t covered = 0;     // the next black fill starts (the mode changes, after 0)
    };
    std::vector<Digit> digits;
};

ZoomCountdown zoom_countdown(double walk_end_ms) {
    ZoomCountdown out;
    GridStage stage;
    stage.grid();
    stage.walk(35, -1);
    stage.t_ns = static_cast<int64_t>(std::llround(walk_end_ms * 1e6));
    stage.state_call();
    stage.drawn(stage.frame.cell(34 % 16, 34 / 16, 34));
    stage.state_call();
    int x_x = 3 * kCellW, y_y = 3 * kCellH, X_x = x_x + kCellW, Y_y = y_y + kCellH;
    while (x_x > 0 || X_x < 320 || y_y > 0 || Y_y < 200) {
        ZoomCountdown::Bar bar{stage.t_ns, 0, x_x, y_y, X_x, Y_y};
        stage.drawn(stage.frame.bar(x_x, y_y, X_x, Y_y, kPicked));
        bar.t1 = stage.t_ns;
        out.zoom.push_back(bar);
        if (x_x > 0) --x_x;
        if (X_x < 320) ++X_x;
        if (y_y > 0) --y_y;
        if (Y_y < 200) ++Y_y;
    }
    stage.state_call();
    for (int n = 5; n >= 0; --n) {
        if (!out.digits.empty()) out.digits.back().covered = stage.t_ns + qx::state_call_cost_ns(1);
        for (int i = 0; i < 5; ++i) {
            stage.state_call();
            stage.drawn(stage.frame.bar(0, 0, kWidth, kHeight, 0));
            stage.state_call();
            stage.drawn(stage.frame.bar(0, 0, kWidth, kHeight, kPicked));
        }
        ZoomCountdown::Digit d{n, stage.t_ns, 0, 0};
        stage.drawn(stage.frame.glyph(64, 4, static_cast<char>('0' + n), 24, kDrawColour));
        d.t1 = stage.t_ns;
        out.digits.push_back(d);
    }
    // The 0 stays until the card is in text mode.
    out.digits.back().covered = stage.t_ns + qx::mode_set_cost_ns(false, 1);
    return out;
}

// Whether source row y of the frame is glyph row (y - 4) / 24 of digit n at 24 times the font's
// size at (64, 4), in the digit's colour on the picked colour, the rest of the row the picked
// colour too: no black fill's edge looks so.
bool shows_digit_row(const Presented& p, int n, int y) {
    const uint8_t bits =
        qx::graph_font_8x8[static_cast<size_t>('0' + n) * 8 + static_cast<size_t>((y - 4) / 24)];
    if (bits == 0) return false;
    for (int x = 0; x < kWidth; ++x) {
        const bool in_glyph = x >= 64 && x < 64 + 192 && (bits & (0x80 >> ((x - 64) / 24)));
        if (p.at(x, y) != qx::test::driver_rgb(in_glyph ? kDrawColour : kPicked)) return false;
    }
    return true;
}

TEST(VelaroPresented, EachCountdownDigitTheBeamReachesShowsTornInAPresentedFrame) {
    // Given the countdown's digits, each drawn over some 7 ms and covered row by row by the next
    // black fill from the top (slower than the beam) soon after; the 0 by text mode
    ASSERT_EQ(timeline().walk_delays.size(), 35u);
    const ZoomCountdown model = zoom_countdown(timeline().walk_delays.back() + 50);
    ASSERT_EQ(model.digits.size(), 6u);
    ASSERT_NEAR(
        static_cast<double>(model.digits.back().covered - qx::mode_set_cost_ns(false, 1)) / 1e6,
        timeline().closegraphs.front(), 0.001);
    // When the frames presented meanwhile are looked at
    for (const auto& d : model.digits) {
        SCOPED_TRACE("digit " + std::to_string(d.n));
        const auto frames = presented(static_cast<double>(d.t0 - qx::kFrameNs) / 1e6,
                                      static_cast<double>(d.covered) / 1e6);
        int rows = 0;
        for (const auto& p : frames)
            for (int y = 4; y < 4 + 192; ++y)
                rows += shows_digit_row(p, d.n, y);
        // Then each digit is there, at least in some of its rows: the beam passes over it
        // before the fill covers it, and the 0 stays on the screen while the card is set to
        // text mode.
        EXPECT_GT(rows, 0) << frames.size() << " frames looked at";
    }
}

TEST(VelaroPresented, AFrameDuringTheZoomShowsTheRowsTheBeamPassedLaterNewer) {
    // Given the zoom's rectangles, each one pixel larger on every side than the one before
    ASSERT_EQ(timeline().walk_delays.size(), 35u);
    const ZoomCountdown model = zoom_countdown(timeline().walk_delays.back() + 50);
    ASSERT_EQ(model.zoom.size(), 240u);
    // When the frames presented during the zoom are looked at, row by row: the width of the
    // picked colour's run in the row through the rectangle's middle column
    const auto frames = presented(static_cast<double>(model.zoom.front().t0) / 1e6,
                                  static_cast<double>(model.zoom.back().t1) / 1e6);
    ASSERT_GT(frames.size(), 20u);
    const uint32_t picked = qx::test::driver_rgb(kPicked);
    int torn = 0;
    for (const auto& p : frames) {
        std::vector<int> widths(kHeight, 0);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                widths[static_cast<size_t>(y)] += p.at(x, y) == picked;
        // Then in each frame a row the beam passed later never shows a smaller rectangle than
        // one it passed earlier, inside the rectangle (the grid around it holds colour 35 in
        // one cell, the one left of where the zoom began)
        int first = -1, last = -1;
        for (int y = 0; y < kHeight; ++y)
            if (widths[static_cast<size_t>(y)] > kCellW + 1) {
                if (first < 0) first = y;
                last = y;
            }
        if (first < 0) continue;
        const int middle = (first + last) / 2;
        for (int y = middle + 1; y <= last; ++y)
            EXPECT_GE(widths[static_cast<size_t>(y)] + 1, widths[static_cast<size_t>(y - 1)])
                << "frame " << p.frame << " row " << y;
        // and a frame whose scan met the growth shows it torn: wider at the bottom than the top
        if (widths[static_cast<size_t>(last)] > widths[static_cast<size_t>(first)]) ++torn;
        // and each row's rectangle is the one drawn when the beam passed that row (give or take
        // the one being drawn then)
        for (int y = middle; y <= last; y += 7) {
            const int64_t b = beam_ns(p.frame, y);
            int newest = -1;
            for (size_t j = 0; j < model.zoom.size(); ++j)
                if (model.zoom[j].t0 <= b) newest = static_cast<int>(j);
            if (newest < 1 || model.zoom[static_cast<size_t>(newest)].top > y) continue;
            const auto& bar = model.zoom[static_cast<size_t>(newest)];
            const int want = std::min(bar.right, kWidth - 1) - bar.left + 1;
            EXPECT_LE(std::abs(widths[static_cast<size_t>(y)] - want), 2)
                << "frame " << p.frame << " row " << y;
        }
    }
    // (Only the small rectangles of the zoom's first frames are drawn faster than the beam
    // scans; a large one takes frames of its own.)
    EXPECT_GE(torn, 3) << "frames with a torn rectangle";
}

}  // namespace
