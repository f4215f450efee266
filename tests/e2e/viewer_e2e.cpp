// What a viewer of velaro sees at the default speed, judged on the presented frames of one
// recorded headless run (its first spiral pass included): the walk, the zoom, the countdown, the
// first banner and the spiral, each against what the demo is described to show. The arms and the
// digits the frames are compared with are computed here, from the demo's algorithm and the
// graphics font; the moments come from the run's trace and the period PC's own figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver_palette.h"
#include "gif_read.h"
#include "platform/core/clock.h"
#include "platform/core/driver_file.h"
#include "platform/core/fonts.h"
#include "platform/core/period_pc.h"
#include "platform/output/gif_write.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320;
constexpr int kHeight = 200;
constexpr uint8_t kPicked = 35;        // the walk's colour: the generator's first number
constexpr uint8_t kPassColour = 35;    // the first pass's colour (twist 13.0°, step 2.82)
constexpr uint8_t kDigitColour = 255;  // the drawing colour start-up leaves
constexpr double kFrameMs = static_cast<double>(qx::kFrameNs) / 1e6;
// The build's tool that cuts a recording for a web page.
const std::string kGifclip = std::string(QX_BUILD_DIR) + "/tools/gifclip/qx_gifclip";

using Event = qx::test::TraceEvent;

std::string ms_text(double ms) {
    char text[40] = {};
    std::snprintf(text, sizeof text, "%.6f", ms);
    return text;
}

// ---- what the frames are compared with ----

// The arms of the first pass: arm a's point k lies at radius k * 2.82 (summed step by step) in the
// direction a + (k + 1) * 13.0° radians, x offsets scaled by the 4:3 aspect factor, rounded to
// the nearest pixel. near[a] marks the screen pixels within a pixel of one of its segments.
struct Arms {
    static constexpr int kCount = 180;  // start angles 0 (never drawn) to 179
    std::vector<std::vector<uint8_t>> near;
    Arms() : near(kCount, std::vector<uint8_t>(kWidth * kHeight, 0)) {
        const double grad = 4 * std::atan(1.0) / 180;
        const double cuadra = (320.0 / 200.0) / (4.0 / 3.0);
        for (int a = 0; a < kCount; ++a) {
            std::vector<std::pair<double, double>> points;
            double r = 0;
            for (int k = 0; r < 100 * 2.5; ++k, r += 2.82) {
                const double dir = a + (k + 1) * 13.0 * grad;
                points.emplace_back(160 + std::floor(r * std::cos(dir) * cuadra + 0.5),
                                    100 + std::floor(r * std::sin(dir) + 0.5));
            }
            for (size_t i = 0; i + 1 < points.size(); ++i)
                mark(near[static_cast<size_t>(a)], points[i], points[i + 1]);
        }
    }
    static void mark(std::vector<uint8_t>& map, std::pair<double, double> p,
                     std::pair<double, double> q) {
        const int x0 = std::max(0, static_cast<int>(std::min(p.first, q.first)) - 1);
        const int x1 = std::min(kWidth - 1, static_cast<int>(std::max(p.first, q.first)) + 1);
        const int y0 = std::max(0, static_cast<int>(std::min(p.second, q.second)) - 1);
        const int y1 = std::min(kHeight - 1, static_cast<int>(std::max(p.second, q.second)) + 1);
        const double dx = q.first - p.first, dy = q.second - p.second;
        const double len2 = dx * dx + dy * dy;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double t = len2 > 0 ? ((x - p.first) * dx + (y - p.second) * dy) / len2 : 0;
                t = std::clamp(t, 0.0, 1.0);
                const double ex = p.first + t * dx - x, ey = p.second + t * dy - y;
                if (ex * ex + ey * ey <= 1.0 + 1e-9) map[static_cast<size_t>(y * kWidth + x)] = 1;
            }
    }
};

// Whether glyph row g of digit n (its 8 x 8 font bits at 24 times the size at (64, 4), in the
// digit's colour on the picked colour, the rest of the screen row the picked colour too) fills
// at least 20 of its 24 screen rows in a frame.
template <typename At>
bool shows_glyph_row(const At& at, int n, int g) {
    const uint8_t bits =
        qx::graph_font_8x8[static_cast<size_t>('0' + n) * 8 + static_cast<size_t>(g)];
    if (bits == 0) return false;
    int rows = 0;
    for (int y = 4 + 24 * g; y < 4 + 24 * g + 24; ++y) {
        bool ok = true;
        for (int x = 0; x < kWidth && ok; ++x) {
            const bool in_glyph = x >= 64 && x < 64 + 192 && (bits & (0x80 >> ((x - 64) / 24)));
            ok = at(x, y) == qx::test::driver_rgb(in_glyph ? kDigitColour : kPicked);
        }
        rows += ok;
    }
    return rows >= 20;
}

int glyph_rows(int n) {
    int rows = 0;
    for (int g = 0; g < 8; ++g)
        rows += qx::graph_font_8x8[static_cast<size_t>('0' + n) * 8 + static_cast<size_t>(g)] != 0;
    return rows;
}

// ---- the run and its frames, as summaries ----

struct FrameSummary {
    int64_t frame = 0;                // its number in the 70 Hz count
    bool banner = false;              // the text screen's red band
    int walk_cell = -1;               // the walk's cell shown in colour 1
    long picked = 0;                  // pixels in the picked colour
    std::array<int, 6> digit_rows{};  // per digit 0 to 5, the glyph rows shown in its shape (bits)
    std::vector<int> lit;             // pixels (y * 320 + x) in the first pass's colour
};

struct Viewed {
    std::vector<Event> events;
    std::vector<FrameSummary> frames;
    // The same recording cut for a web page by the build's qx_gifclip (a picture every 20 ms at
    // half the size), from the end of the walk to the end of the countdown.
    std::vector<FrameSummary> clip_frames;
    qx::test::GifPlayback clip;
    std::vector<qx::test::GifImage> clip_images;
    double walk_end = 0, first_close = 0, spiral_start = 0, pass_end = 0;
    std::string err;
};

const Viewed& viewed() {
    static const Viewed v = [] {
        Viewed out;
        const std::string dir = qx::test::make_temp_dir();
        // The stages' moments from a run whose key, typed during the grid, ends it before the
        // spiral; then the recorded run, whose key early in the first pass ends it after that pass.
        qx::test::RunOptions first;
        first.env = {{"QX_TRACE", dir + "/stages.txt"}, {"QX_KEYS", "100:a"}};
        qx::test::run_program("velaro", first);
        double spiral = 0;  // where that run's key is read: the spiral would begin there
        for (const auto& e : qx::test::read_trace_events(dir + "/stages.txt"))
            if (e.name == "key") spiral = e.ms;
        qx::test::RunOptions rec;
        rec.env = {{"QX_TRACE", dir + "/trace.txt"},
                   {"QX_KEYS", ms_text(spiral + 1) + ":a"},
                   {"QX_RECORD", dir + "/run.gif"},
                   {"QX_RECORD_TIMING", "exact"}};
        const auto result = qx::test::run_program("velaro", rec);
        out.err = result.err;
        out.events = qx::test::read_trace_events(dir + "/trace.txt");
        int inits = 0;
        for (const auto& e : out.events) {
            if (e.name == "delay" && e.fields == "50") out.walk_end = e.ms + 50;
            if (e.name == "closegraph" && out.first_close == 0) out.first_close = e.ms;
            if (e.name == "initgraph" && ++inits == 4) out.spiral_start = e.ms;
            if (e.name == "key") out.pass_end = e.ms;
        }
        // The frames of a recording whose first image starts at program time from_ms.
        const auto summarise = [&](const std::string& gif, double from_ms,
                                   qx::test::GifPlayback& playback,
                                   std::vector<FrameSummary>& frames,
                                   std::vector<qx::test::GifImage>* images) {
            qx::test::play_gif(
                gif, playback,
                [&](const qx::test::GifImage& image, const qx::test::GifCanvas& canvas) {
                    if (images) images->push_back(image);
                    // The monitor's 4:3 (the default): each pixel a whole number of times across
                    // (twice in the recording, once in the cut), each row 1 to 3 times down
                    if (playback.width % kWidth != 0 || playback.width * 3 != playback.height * 4)
                        return;
                    const int across = playback.width / kWidth;
                    const double ms = from_ms + static_cast<double>(image.start_cs) * 10;
                    FrameSummary f;
                    f.frame = std::llround(ms / kFrameMs);
                    const auto at = [&](int x, int y) {
                        const int row = (2 * y + 1) * playback.height / (2 * kHeight);
                        return canvas[static_cast<size_t>(row * playback.width + across * x)];
                    };
                    const uint32_t red = at(5, 5);
                    f.banner =
                        (red >> 16) > 0x80 && ((red >> 8) & 0xFF) < 0x40 && (red & 0xFF) < 0x40;
                    const double start = static_cast<double>(f.frame) * kFrameMs;
                    // (Cell 1 is in colour 1 in the grid itself.)
                    for (int n = 34; n >= 0; --n) {
                        if (n == 1) continue;
                        const int cx = (n % 16) * 20 + 10, cy = (n / 16) * 12 + 6;
                        if (start < out.walk_end + 50 && at(cx, cy) == qx::test::driver_rgb(1))
                            f.walk_cell = n;
                    }
                    for (int y = 0; y < kHeight; ++y)
                        for (int x = 0; x < kWidth; ++x) {
                            const bool pass = at(x, y) == qx::test::driver_rgb(kPassColour);
                            f.picked += pass;
                            if (pass && start >= out.spiral_start) f.lit.push_back(y * kWidth + x);
                        }
                    if (start > out.walk_end && start < out.spiral_start)
                        for (int n = 0; n <= 5; ++n)
                            for (int g = 0; g < 8; ++g)
                                if (shows_glyph_row(at, n, g))
                                    f.digit_rows[static_cast<size_t>(n)] |= 1 << g;
                    frames.push_back(std::move(f));
                });
        };
        qx::test::GifPlayback playback;
        summarise(dir + "/run.gif", 0, playback, out.frames, nullptr);
        // The cut is made in whole ms, as tools/pictures.sh makes the README's: 10 ms past
        // the countdown's end, so that the frame the beam scans as the 0 is done is in it.
        const double clip_from = std::floor(out.walk_end - 200);
        qx::test::RunOptions cut;
        cut.args = {dir + "/run.gif", dir + "/clip.gif",
                    std::to_string(static_cast<long>(clip_from)),
                    std::to_string(static_cast<long>(out.first_close) + 10), "2"};
        const auto clipped = qx::test::run_program(kGifclip, cut);
        out.err += clipped.err;
        summarise(dir + "/clip.gif", clip_from, out.clip, out.clip_frames, &out.clip_images);
        fs::remove_all(dir);
        return out;
    }();
    return v;
}

// The frames, numbered, whose scan starts in [from_ms, to_ms); each stored frame stands for the
// ones after it up to the next stored one (an unchanged frame is not stored again).
struct Span {
    const FrameSummary* frame;
    int64_t count;  // the frames it stands for inside the range
};
std::vector<Span> frames_in(double from_ms, double to_ms) {
    const auto& frames = viewed().frames;
    const auto first = static_cast<int64_t>(std::ceil(from_ms / kFrameMs));
    const auto end = static_cast<int64_t>(std::ceil(to_ms / kFrameMs));
    std::vector<Span> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        const int64_t a = std::max(frames[i].frame, first);
        const int64_t b = std::min(i + 1 < frames.size() ? frames[i + 1].frame : end, end);
        if (b > a) out.push_back({&frames[i], b - a});
    }
    return out;
}

// ---- the descriptions ----

// The walk: each of the 35 visited cells in colour 1 for its 50 ms, some 3.5 frames.
std::string judge_walk() {
    std::map<int, int64_t> shown;
    for (const auto& s : frames_in(0, viewed().walk_end + 50))
        if (s.frame->walk_cell >= 0) shown[s.frame->walk_cell] += s.count;
    std::string wrong;
    for (int n = 0; n < 35; ++n)
        if (n != 1 && (shown[n] < 3 || shown[n] > 4))
            wrong += " cell " + std::to_string(n) + ": " + std::to_string(shown[n]) + " frames;";
    return wrong;
}

// The zoom: the rectangle seen growing, frame after frame, from the walk's end to the first black
// fill of the countdown.
std::string judge_zoom() {
    int growing = 0;
    long before = -1;
    for (const auto& s : frames_in(viewed().walk_end, viewed().first_close)) {
        if (before >= 0 && s.frame->picked < before) break;  // the countdown's first black fill
        if (before >= 0 && s.frame->picked > before) ++growing;
        before = s.frame->picked;
    }
    return growing >= 20 ? "" : "growing in only " + std::to_string(growing) + " frames";
}

// The countdown: each digit, 5 to 0, with at least half of its glyph rows (all of them when whole)
// in its own shape in some frame. A frame counts for a digit only when no row it shows is another
// digit's alone (a row two digits share counts for both).
std::string judge_countdown(const std::vector<FrameSummary>& frames, bool whole = false) {
    std::array<int, 6> best{};
    for (const auto& f : frames)
        for (int n = 0; n <= 5; ++n) {
            const int rows = f.digit_rows[static_cast<size_t>(n)];
            bool own = true;
            for (int m = 0; m <= 5; ++m)
                own = own && (f.digit_rows[static_cast<size_t>(m)] & ~rows) == 0;
            if (own)
                best[static_cast<size_t>(n)] = std::max(best[static_cast<size_t>(n)],
                                                        std::popcount(static_cast<unsigned>(rows)));
        }
    std::string wrong;
    for (int n = 5; n >= 0; --n)
        if ((whole ? 1 : 2) * best[static_cast<size_t>(n)] < glyph_rows(n))
            wrong += " " + std::to_string(n) + ": " + std::to_string(best[static_cast<size_t>(n)]) +
                     " of " + std::to_string(glyph_rows(n)) + " rows;";
    return wrong;
}

// The first banner: its red band on the screen for its 1,792 scroll steps of 3 ms, within 1 %.
std::string judge_banner() {
    int64_t first = -1, last = -1;
    for (const auto& s : frames_in(viewed().first_close, viewed().spiral_start)) {
        if (s.frame->banner && first < 0) first = s.frame->frame;
        if (first >= 0 && !s.frame->banner) {
            last = s.frame->frame;
            break;
        }
    }
    const double ms = static_cast<double>(last - first) * kFrameMs;
    return first >= 0 && std::abs(ms - 1792 * 3.0) <= 0.01 * 1792 * 3
               ? ""
               : "the band stood " + std::to_string(ms) + " ms";
}

// The spiral's first pass: in at least 90 % of its frames at most two arms explain 90 % of the
// lit pixels, and the newest arm is on the screen in at least two frames running (median over
// the arms) as it regrows.
std::string judge_spiral() {
    static const Arms arms;
    int64_t frames = 0, two_arms = 0;
    std::map<int, int64_t> leading_frames;  // arm -> frames it led in, one run each
    for (int arm = 1; arm < Arms::kCount; ++arm)
        leading_frames[arm] = 0;  // an arm never seen leading counts as 0 frames
    int leader = 1;
    for (const auto& s : frames_in(viewed().spiral_start, viewed().pass_end)) {
        const auto& lit = s.frame->lit;
        if (lit.size() < 20) continue;  // the pass's first frames: nothing drawn yet
        frames += s.count;
        // The pair of arms that explains most of the lit pixels, among all the pass's arms
        const auto best_pair = [&](int from, int to, int& a, int& b) {
            std::vector<std::pair<long, int>> counts;
            for (int arm = from; arm <= to; ++arm) {
                long n = 0;
                for (int p : lit)
                    n += arms.near[static_cast<size_t>(arm)][static_cast<size_t>(p)];
                if (n > 0) counts.emplace_back(n, arm);
            }
            std::sort(counts.rbegin(), counts.rend());
            if (counts.size() > 12) counts.resize(12);
            long best = 0;
            a = b = from;
            for (size_t i = 0; i < counts.size(); ++i)
                for (size_t j = i; j < counts.size(); ++j) {
                    const auto& A = arms.near[static_cast<size_t>(counts[i].second)];
                    const auto& B = arms.near[static_cast<size_t>(counts[j].second)];
                    long n = 0;
                    for (int p : lit)
                        n += A[static_cast<size_t>(p)] | B[static_cast<size_t>(p)];
                    if (n > best) {
                        best = n;
                        a = std::min(counts[i].second, counts[j].second);
                        b = std::max(counts[i].second, counts[j].second);
                    }
                }
            return best;
        };
        int a = 0, b = 0;
        if (best_pair(1, Arms::kCount - 1, a, b) * 10 >= static_cast<long>(lit.size()) * 9)
            two_arms += s.count;
        // and the newest arm on the screen: arms come in order, so it is looked for among the
        // arms next to the one that led the frame before (arms 44 apart differ by only 1°). The
        // newer of the pair is on the screen when it shows pixels of its own.
        best_pair(std::max(1, leader - 1), std::min(Arms::kCount - 1, leader + 4), a, b);
        long own = 0;
        for (int p : lit)
            own += arms.near[static_cast<size_t>(b)][static_cast<size_t>(p)] &&
                   !arms.near[static_cast<size_t>(a)][static_cast<size_t>(p)];
        const int newest = own >= 3 ? b : a;
        if (newest > leader) leader = newest;
        if (newest == leader) leading_frames[leader] += s.count;
    }
    std::vector<int64_t> runs;
    for (const auto& [arm, n] : leading_frames)
        runs.push_back(n);
    std::sort(runs.begin(), runs.end());
    const int64_t median = runs.empty() ? 0 : runs[runs.size() / 2];
    std::string wrong;
    if (frames == 0 || two_arms * 10 < frames * 9)
        wrong += " two arms explain the frame in " + std::to_string(two_arms) + " of " +
                 std::to_string(frames) + " frames;";
    if (median < 2)
        wrong += " the newest arm leads for a median of " + std::to_string(median) +
                 " frames over " + std::to_string(runs.size()) + " arms;";
    return wrong;
}

TEST(Viewer, AtTheDefaultSpeedThePresentedFramesShowWhatTheDemoIsDescribedToShow) {
    // Given one recorded run at the default speed, through the first spiral pass
    const Viewed& v = viewed();
    ASSERT_GT(v.frames.size(), 100u) << v.err;
    ASSERT_GT(v.pass_end, v.spiral_start) << "the run's key ended it after the first pass";
    const struct {
        const char* stage;
        const char* description;
        std::function<std::string()> judge;
    } table[] = {
        {"walk", "each visited cell in colour 1 for 50 ms", judge_walk},
        {"zoom", "the rectangle seen growing over at least 20 frames", judge_zoom},
        {"countdown", "every digit 5 to 0 with at least half its glyph rows",
         [] { return judge_countdown(viewed().frames); }},
        {"banner", "the first banner on the screen for 1,792 steps of 3 ms", judge_banner},
        {"spiral", "a single arm that keeps regrowing from the centre", judge_spiral},
    };
    // Then each stage looks as it is described
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.stage) + ": " + row.description);
        EXPECT_EQ(row.judge(), "");
    }
}

TEST(Viewer, ACutForAPageShowsEveryCountdownDigitOnItsStepsOf20ms) {
    // Given the recorded run cut for a web page from the end of the walk to 10 ms past the end
    // of the countdown, a picture every 20 ms at half the recording's size
    const Viewed& v = viewed();
    ASSERT_GT(v.clip_frames.size(), 20u) << v.err;
    // Then the cut keeps the monitor's 4:3 at 320 x 240, every picture lasts whole steps, and
    // the whole lasts the time cut, to within a step
    EXPECT_EQ(v.clip.width, 320);
    EXPECT_EQ(v.clip.height, 240);
    for (size_t i = 0; i < v.clip_images.size(); ++i) {
        EXPECT_GE(v.clip_images[i].delay_cs, 2) << "image " << i;
        EXPECT_EQ(v.clip_images[i].delay_cs % 2, 0) << "image " << i;
    }
    const double cut_ms = std::floor(v.first_close) + 10 - std::floor(v.walk_end - 200);
    EXPECT_NEAR(static_cast<double>(v.clip.total_cs) * 10, cut_ms, 20);
    // and each digit 5 to 0 stands whole, every one of its glyph rows, in some picture
    EXPECT_EQ(judge_countdown(v.clip_frames, true), "");
}

// Cuts of made-up recordings: pictures of known lengths, each its own colour, cut into steps of
// 20 ms.
TEST(Viewer, ACutKeepsEveryPictureThatStoodHalfAStepWhereTheStepsHaveRoom) {
    const struct {
        const char* what;
        std::vector<int> delays_cs;  // each picture's time on the screen
        std::vector<int> kept;       // the pictures the cut shows, in order
        int detailed = -1;           // a picture whose rows hold two colours, the rest one
    } cases[] = {
        // A 10 ms picture in a step's second half, after one a step before showed
        {"after a shown picture", {3, 1, 2, 1, 3}, {0, 1, 2, 3, 4}},
        {"twice, in steps of their own", {3, 1, 3, 1, 2}, {0, 1, 2, 3, 4}},
        // A 10 ms picture in a step's first half, its neighbour going on into the next step
        {"before one that goes on", {1, 3, 2}, {0, 1, 2}},
        // Two pictures of 10 ms in one step: one step cannot show both; the first is kept, or
        // the one with more detail (a digit drawn whole, not a fill's edge)
        {"no room", {1, 1, 2}, {0, 2}},
        {"no room, the second more detailed", {1, 1, 2}, {1, 2}, 1},
        {"no room, one going on", {2, 1, 1, 2}, {0, 1, 3}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = qx::test::make_temp_dir();
        std::vector<qx::Rgb> colours;
        for (size_t i = 0; i < c.delays_cs.size(); ++i)
            colours.push_back(qx::Rgb{static_cast<uint8_t>(40 * i + 20), 0, 0});
        std::string error;
        auto encoder = qx::GifEncoder::begin(4, 3, colours, error);
        ASSERT_TRUE(encoder) << error;
        int total = 0;
        for (size_t i = 0; i < c.delays_cs.size(); ++i) {
            // Three rows alike: the colour of the image, one pixel of another in the detailed one.
            uint8_t row[4];
            std::fill_n(row, 4, uint8_t(i));
            if (static_cast<int>(i) == c.detailed) row[3] = uint8_t(i == 0 ? 1 : 0);
            ASSERT_TRUE(encoder->image(0, 0, 4, 3, {}, c.delays_cs[i], row, 0, error)) << error;
            total += c.delays_cs[i];
        }
        encoder->bytes().push_back(qx::kGifTrailer);
        qx::test::write_file(dir + "/in.gif", encoder->bytes());
        qx::test::RunOptions cut;
        cut.args = {dir + "/in.gif", dir + "/out.gif", "0", std::to_string(total * 10), "1"};
        const auto result = qx::test::run_program(kGifclip, cut);
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<int> kept;
        qx::test::GifPlayback playback;
        EXPECT_TRUE(qx::test::play_gif(
            dir + "/out.gif", playback,
            [&](const qx::test::GifImage& image, const qx::test::GifCanvas& canvas) {
                EXPECT_EQ(image.delay_cs % 2, 0) << "image " << image.index;
                const int n = static_cast<int>(((canvas[0] >> 16) - 20) / 40);
                if (kept.empty() || kept.back() != n) kept.push_back(n);
            }))
            << playback.error;
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(playback.total_cs, (total + 1) / 2 * 2);
        fs::remove_all(dir);
    }
}

}  // namespace
