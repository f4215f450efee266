// Recording a run as an animated GIF (QX_RECORD), as a user meets it: the built programs,
// headless on the virtual clock, their recordings played back with giflib's decoder and held
// against the trace, the driver file and the screenshots of the same moments.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gif_read.h"
#include "platform/core/clock.h"
#include "platform/core/driver_file.h"
#include "platform/core/text_screen.h"
#include "platform/output/screenshot.h"
#include "platform/output/text_look.h"
#include "png_read.h"
#include "run.h"

namespace {

namespace fs = std::filesystem;
using qx::test::GifCanvas;
using qx::test::GifImage;
using qx::test::GifPlayback;
using qx::test::process_state;

using Event = qx::test::TraceEvent;

struct RecordedRun {
    qx::test::RunResult result;
    std::string dir;
    std::string gif;
    std::vector<Event> events;
    std::vector<std::string> shots;

    double exit_ms() const { return events.empty() ? -1 : events.back().ms; }
    std::vector<double> times_of(const std::string& name, const std::string& fields) const {
        std::vector<double> out;
        for (const auto& e : events)
            if (e.name == name && e.fields == fields) out.push_back(e.ms);
        return out;
    }
};

std::string ms_text(double ms) {
    char text[40] = {};
    std::snprintf(text, sizeof text, "%.6f", ms);
    return text;
}

RecordedRun record(const std::string& program, std::map<std::string, std::string> env,
                   const std::vector<double>& shot_at = {}, qx::test::RunOptions options = {}) {
    RecordedRun run;
    run.dir = qx::test::make_temp_dir();
    run.gif = run.dir + "/run.gif";
    env.emplace("QX_RECORD", run.gif);
    // Every presented frame at its own time, unless a test asks for the browser's steps.
    env.emplace("QX_RECORD_TIMING", "exact");
    env.emplace("QX_TRACE", run.dir + "/trace.txt");
    env.emplace("QX_SHOT", run.dir);
    env.emplace("QX_SPEED", "period");
    std::string at;
    for (double t : shot_at)
        at += (at.empty() ? "" : ",") + ms_text(t);
    if (!at.empty()) env["QX_SHOT_AT"] = at;
    options.env = env;
    run.result = qx::test::run_program(program, options);
    for (const Event& e : qx::test::read_trace_events(run.dir + "/trace.txt")) {
        if (e.name == "shot") run.shots.push_back(e.fields);
        run.events.push_back(e);
    }
    return run;
}

// The whole demo, its key at 22 s, recorded exactly: the run every velaro test here looks at.
const RecordedRun& whole_velaro() {
    static const RecordedRun run = record("velaro", {{"QX_KEYS", "22000:a"}});
    return run;
}

// The program time of the 70 Hz frame k's start, in ms.
double frame_ms(int64_t k) {
    return static_cast<double>(k * qx::kFrameNs) / 1e6;
}

// The picture a recording shows at program time ms, and the image that put it there.
struct Shown {
    GifImage image;
    GifCanvas canvas;
    int width = 0;
    bool found = false;
};

// The same at each of the times ms (in increasing order), from one playback.
std::vector<Shown> shown_at(const std::string& gif, const std::vector<double>& ms) {
    std::vector<Shown> out(ms.size());
    GifPlayback playback;
    qx::test::play_gif(gif, playback, [&](const GifImage& image, const GifCanvas& canvas) {
        for (size_t i = 0; i < ms.size(); ++i) {
            if (image.start_cs * 10.0 <= ms[i] &&
                ms[i] < (image.start_cs + image.delay_cs) * 10.0) {
                out[i].image = image;
                out[i].canvas = canvas;
                out[i].found = true;
            }
        }
    });
    for (auto& s : out)
        s.width = playback.width;
    return out;
}

Shown shown_at(const std::string& gif, double ms) {
    return shown_at(gif, std::vector<double>{ms}).front();
}

uint32_t rgb(const qx::Rgb& c) {
    return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

// A recording in the monitor's shape (the default) is 640 x 480 for every mode of velaro and
// tirsen: each mode fills the 4:3, its rows repeated.
constexpr int kFileW = 640, kFileH = 480;
// The row of a mode h rows high that the file's row y shows: the row under its centre.
int mode_row(int y, int h) {
    return (2 * y + 1) * h / (2 * kFileH);
}
// A file row in the middle of those that show mode row y.
int file_row(int y, int h) {
    return (2 * y + 1) * kFileH / (2 * h);
}

TEST(Record, AWholeRunLastsWhatItsTraceSaysInFramesOf70Hz) {
    // Given a whole velaro run recorded headless
    const RecordedRun& run = whole_velaro();
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    // When its recording is played back
    GifPlayback playback;
    std::vector<GifImage> images;
    ASSERT_TRUE(qx::test::play_gif(run.gif, playback, [&](const GifImage& i, const GifCanvas&) {
        images.push_back(i);
    })) << playback.error;
    // Then it lasts as long as the run, to within 10 ms
    EXPECT_NEAR(static_cast<double>(playback.total_cs) * 10.0, run.exit_ms(), 10.0);
    // and holds no more frames than 70 a second, none of them shorter than one
    const double frames_in_run = run.exit_ms() / frame_ms(1) + 1;
    EXPECT_LE(playback.images, frames_in_run);
    for (size_t i = 0; i + 1 < images.size(); ++i)
        ASSERT_GE(images[i].delay_cs, 1) << "image " << i;
    // and one file holds graphics and the text screen, each in the monitor's 4:3: 640 x 480
    EXPECT_EQ(playback.width, kFileW);
    EXPECT_EQ(playback.height, kFileH);
    EXPECT_TRUE(playback.loops);
}

TEST(Record, EveryStepOfTheWalkIsAFrameOfItsOwn) {
    // Given the whole run's 35 pauses of the walk, each showing one more cell in colour 1
    const RecordedRun& run = whole_velaro();
    const auto walk = run.times_of("delay", "50");
    ASSERT_EQ(walk.size(), 35u);
    // Then halfway through each, the recording shows that cell (column n mod 16, row n div 16 of
    // 20 x 12 pixels, twice across and 2.4 times down) in colour 1 and the cell before it in its
    // own colour
    const qx::DriverLoadResult driver = qx::load_driver_file("SVGA256", {qx::test::bin_dir()});
    ASSERT_EQ(driver.error, qx::DriverLoadError::None);
    const auto& palette = driver.driver.modes.at(0).palette;
    std::vector<double> halfway;
    for (double t : walk)
        halfway.push_back(t + 25);
    const std::vector<Shown> frames = shown_at(run.gif, halfway);
    for (int n = 0; n < 35; ++n) {
        const Shown& s = frames[static_cast<size_t>(n)];
        ASSERT_TRUE(s.found) << n;
        const int cx = (n % 16) * 20 + 10, cy = (n / 16) * 12 + 6;
        EXPECT_EQ(s.canvas[static_cast<size_t>(file_row(cy, 200) * s.width + cx * 2)],
                  rgb(palette[1]))
            << "cell " << n;
        if (n > 0) {
            const int px = ((n - 1) % 16) * 20 + 10, py = ((n - 1) / 16) * 12 + 6;
            EXPECT_EQ(s.canvas[static_cast<size_t>(file_row(py, 200) * s.width + px * 2)],
                      rgb(palette[static_cast<size_t>(n - 1)]))
                << "cell " << n - 1;
        }
    }
}

TEST(Record, AFrameOfTheWalkIsTheScreenshotInTheDriversPalette) {
    // Given a moment halfway through the 18th pause of the walk
    const auto walk = whole_velaro().times_of("delay", "50");
    ASSERT_EQ(walk.size(), 35u);
    const double moment = walk[17] + 25;
    // When the same run is recorded again with a screenshot at that moment
    const RecordedRun run = record("velaro", {{"QX_KEYS", "22000:a"}}, {moment});
    ASSERT_EQ(run.shots.size(), 1u) << run.result.err;
    qx::test::IndexedImage shot;
    ASSERT_TRUE(qx::test::read_indexed_png(run.shots[0], shot));
    // Then the frame shown then is the screenshot, each pixel twice across and each row 2 or 3
    // times down, in the colours of the driver file's palette
    const qx::DriverLoadResult driver = qx::load_driver_file("SVGA256", {qx::test::bin_dir()});
    ASSERT_EQ(driver.error, qx::DriverLoadError::None);
    const auto& palette = driver.driver.modes.at(0).palette;
    ASSERT_EQ(palette.size(), 256u);
    const Shown s = shown_at(run.gif, moment);
    ASSERT_TRUE(s.found);
    ASSERT_EQ(s.width, kFileW);
    long wrong = 0;
    for (int y = 0; y < kFileH; ++y)
        for (int x = 0; x < kFileW; ++x)
            wrong += s.canvas[static_cast<size_t>(y * kFileW + x)] !=
                     rgb(palette[shot.at(x / 2, mode_row(y, 200))]);
    EXPECT_EQ(wrong, 0);
    // and the colour table it is drawn in is that palette, entry for entry
    ASSERT_EQ(s.image.table.size(), 256u);
    for (size_t i = 0; i < 256; ++i)
        EXPECT_EQ(s.image.table[i], rgb(palette[i])) << "colour " << i;
    // and recording it twice gave the same bytes (the screenshot changed nothing either)
    const std::string first = qx::test::read_file(whole_velaro().gif);
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == qx::test::read_file(run.gif)) << "the two recordings differ";
}

// The program time at which the beam reaches text row r of frame k: a frame's 400 scan lines
// take 400 of the 449 lines of its 1/70 s, 16 to a text row.
double text_row_ms(int64_t k, int row) {
    const int64_t visible_ns = qx::kFrameNs * 400 / 449;
    return static_cast<double>(k * qx::kFrameNs + visible_ns * (row * 16) / 400) / 1e6;
}

// The moment to capture the text screen as it stands at program time ms during a banner: the
// start of the 3 ms pause that holds ms. (The banner writes the text screen directly, between
// two pauses; a capture is taken by the first platform call at or after its time, and the first
// call after ms may already come after the next step's writes.)
double capture_for(const std::vector<double>& steps, double ms) {
    double at = 0;
    for (double t : steps)
        if (t <= ms) at = t;
    return at;
}

TEST(Record, TextFramesAreTheTextScreenRenderedWithTheRomFont) {
    // Given a frame during the first banner's letters
    const auto steps = whole_velaro().times_of("delay", "3");
    ASSERT_GT(steps.size(), 1000u);
    const auto k = static_cast<int64_t>(std::ceil(steps[900] / frame_ms(1)));
    // When the run is recorded again with the text screen captured where the beam passes each of
    // that frame's rows
    // (Rows the beam reaches during one pause share a capture: one shot for each moment.)
    std::vector<double> at;
    std::vector<size_t> shot_of_row;
    for (int r = 0; r < qx::kTextRows; ++r) {
        const double t = capture_for(steps, text_row_ms(k, r));
        if (at.empty() || at.back() != t) at.push_back(t);
        shot_of_row.push_back(at.size() - 1);
    }
    const RecordedRun run = record("velaro", {{"QX_KEYS", "22000:a"}}, at);
    ASSERT_EQ(run.shots.size(), at.size()) << run.result.err;
    ASSERT_GT(at.size(), 1u) << "the frame's scan meets more than one step";
    // Then each row of the recorded frame is that row of its capture, drawn with the ROM font,
    // the 400 scan lines standing 480 high
    const Shown s = shown_at(run.gif, frame_ms(k) + frame_ms(1) / 2);
    ASSERT_TRUE(s.found);
    ASSERT_EQ(s.width, kFileW);
    for (int r = 0; r < qx::kTextRows; ++r) {
        const std::string& shot = run.shots[shot_of_row[static_cast<size_t>(r)]];
        ASSERT_EQ(fs::path(shot).extension(), ".scr");
        const std::string bytes = qx::test::read_file(shot);
        ASSERT_EQ(bytes.size(), 4000u);
        qx::VideoState screen;  // the text screen of the capture, its cursor hidden as in banners
        screen.cursor_type = 0;
        for (size_t i = 0; i < bytes.size(); ++i)
            screen.text.write(static_cast<long>(i), static_cast<uint8_t>(bytes[i]));
        const std::vector<uint8_t> rendered = qx::render_text_screen(screen);
        long wrong = 0;
        for (int y = 0; y < kFileH; ++y) {
            const int line = mode_row(y, 400);
            if (line / 16 != r) continue;
            for (int x = 0; x < kFileW; ++x) {
                const size_t i = static_cast<size_t>(line * kFileW + x);
                const uint32_t want = (uint32_t{rendered[i * 3]} << 16) |
                                      (uint32_t{rendered[i * 3 + 1]} << 8) | rendered[i * 3 + 2];
                wrong += s.canvas[static_cast<size_t>(y * kFileW + x)] != want;
            }
        }
        EXPECT_EQ(wrong, 0) << "text row " << r;
    }
}

TEST(Record, AModeLargerThanTheTextScreenTakesTheFileAndTheTextIsCentred) {
    const struct {
        const char* pixels;
        int cursor_top, cursor_rows;  // where the cursor's two scan lines stand in the file
    } cases[] = {
        // The monitor's shape: the text screen fills the 4:3 too, its lines 14 and 15 of 400 at
        // rows 17 and 18 of 480
        {"4:3", 17, 2},
        // Square pixels: the text screen as it is, 40 black rows above and below
        {"square", 40 + 14, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixels);
        // Given tirsen, text mode then 640 x 480 in 16 colours and text mode again, recorded
        const RecordedRun run = record("tirsen", {{"QX_PIXELS", c.pixels}});
        ASSERT_EQ(run.result.status, 0) << run.result.err;
        // Then the file is 640 x 480 and lasts as long as the run
        GifPlayback playback;
        std::vector<GifCanvas> canvases;
        ASSERT_TRUE(qx::test::play_gif(run.gif, playback, [&](const GifImage&, const GifCanvas& f) {
            canvases.push_back(f);
        })) << playback.error;
        EXPECT_EQ(playback.width, 640);
        EXPECT_EQ(playback.height, 480);
        EXPECT_NEAR(static_cast<double>(playback.total_cs) * 10.0, run.exit_ms(), 10.0);
        // and it ends on the text screen tirsen leaves: blank, black, its cursor (when lit) in
        // the first cell
        ASSERT_GE(canvases.size(), 2u);
        bool lit = false;
        for (const GifCanvas& f : canvases)
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 640; ++x) {
                    const uint32_t p = f[static_cast<size_t>(y * 640 + x)];
                    const bool cursor =
                        x < 8 && y >= c.cursor_top && y < c.cursor_top + c.cursor_rows;
                    ASSERT_TRUE(p == 0 || (cursor && p == rgb(qx::text_color(7))))
                        << x << "," << y << " is " << std::hex << p;
                    lit |= p != 0;
                }
        EXPECT_TRUE(lit) << "the cursor is never seen";
    }
}

// ---- failures and ways out ----

TEST(Record, AFailedWriteEndsTheRecordingInOneLineAndTheRunGoesOn) {
    const RecordedRun& whole = whole_velaro();
    ASSERT_EQ(whole.result.status, 0);
    const struct {
        const char* name;
        std::string file;  // "" for the run's own
        long long size_limit;
        std::string reason;
        bool opens;
    } cases[] = {
        {"a folder that is not there", "/nonexistent-folder/x.gif", -1, "No such file or directory",
         false},
        {"a full disk", "/dev/full", -1, "No space left on device", true},
        {"a file size limit", "", 300'000, "File too large", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given a whole run whose recording cannot be written (all of it, or past some point)
        qx::test::RunOptions options;
        options.file_size_limit = c.size_limit;
        std::map<std::string, std::string> env = {{"QX_KEYS", "22000:a"}};
        if (!c.file.empty()) env["QX_RECORD"] = c.file;
        const RecordedRun run = record("velaro", env, {}, options);
        const std::string file = c.file.empty() ? run.gif : c.file;
        // Then the program runs to its end as it would have
        EXPECT_EQ(run.result.status, 0);
        ASSERT_FALSE(run.events.empty());
        EXPECT_EQ(run.events.back().name + " " + run.events.back().fields, "exit 0");
        EXPECT_EQ(run.exit_ms(), whole.exit_ms());
        // and one line on standard error names the file and the reason
        const std::string lead =
            c.opens ? "velaro: recording stopped: " : "velaro: cannot record: ";
        EXPECT_EQ(run.result.err, lead + file + ": " + c.reason + "\n");
        if (!c.file.empty()) continue;
        // and what was written plays to its trailer: the frames of the whole recording, up to one
        GifPlayback cut, all;
        std::vector<GifCanvas> cut_frames;
        EXPECT_TRUE(qx::test::play_gif(file, cut, [&](const GifImage&, const GifCanvas& canvas) {
            cut_frames.push_back(canvas);
        })) << cut.error;
        EXPECT_LE(fs::file_size(file), static_cast<uintmax_t>(c.size_limit));
        EXPECT_GT(cut.images, 10);
        size_t same = 0;
        qx::test::play_gif(whole.gif, all, [&](const GifImage& image, const GifCanvas& canvas) {
            const auto i = static_cast<size_t>(image.index);
            if (i < cut_frames.size() && cut_frames[i] == canvas) ++same;
        });
        EXPECT_EQ(same, cut_frames.size());
        EXPECT_LT(cut.images, all.images);
    }
}

TEST(Record, EveryWayOutLeavesAWholeGif) {
    const struct {
        const char* name;
        int signal;      // sent once the recording has grown, 0 for none
        bool no_driver;  // run where no driver file is found: status 255
        int status;
    } cases[] = {
        {"SIGTERM", SIGTERM, false, -1},
        {"SIGINT (Ctrl+C)", SIGINT, false, -1},
        {"SIGHUP", SIGHUP, false, -1},
        {"the graphics library's error, status 255", 0, true, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given velaro recording a run that never ends by itself, ended from outside
        const std::string dir = qx::test::make_temp_dir();
        const std::string gif = dir + "/run.gif";
        qx::test::RunOptions options;
        options.env = {{"QX_RECORD", gif}, {"QX_SPEED", "period"}, {"QX_KEYS", "99999999:a"}};
        std::string program = "velaro";
        if (c.no_driver) {
            // A copy of velaro alone in a folder: no driver file beside it or in the current one.
            program = dir + "/velaro";
            fs::copy_file(qx::test::bin_dir() + "/velaro", program);
            options.cwd = dir;
        }
        if (c.signal != 0) {
            options.while_running = [&](int pid) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                auto size = [&] {
                    std::error_code error;
                    const uintmax_t bytes = fs::file_size(gif, error);
                    return error ? 0 : bytes;
                };
                while (std::chrono::steady_clock::now() < end && size() < 200'000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                kill(pid, c.signal);
            };
        }
        const auto result = qx::test::run_program(program, options);
        if (c.signal != 0) {
            EXPECT_EQ(result.signal, c.signal);
        } else {
            EXPECT_EQ(result.status, c.status) << result.err;
        }
        // Then the recording plays to its trailer
        GifPlayback playback;
        EXPECT_TRUE(qx::test::play_gif(gif, playback)) << playback.error;
        EXPECT_TRUE(playback.trailer);
        EXPECT_GE(playback.images, 1);
    }
}

TEST(Record, TirsensRecordingHoldsWhatWasShownOnEveryWayOut) {
    // (tirsen shows one unchanging picture for its four seconds: a frame that is still waiting
    // for its delay when the signal comes.)
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT (Ctrl+C)", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given an earlier recording at the name, and tirsen recording there on the real clock,
        // ended once it has made 20 of its steps
        const std::string dir = qx::test::make_temp_dir();
        const std::string gif = dir + "/run.gif", trace = dir + "/trace.txt";
        qx::test::write_file(gif, qx::test::read_file(whole_velaro().gif));
        qx::test::RunOptions options;
        options.env = {{"QX_RECORD", gif}, {"QX_CLOCK", "real"}, {"QX_TRACE", trace}};
        double signalled_after_ms = 0;
        options.while_running = [&](int pid) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            std::vector<double> steps;
            while (std::chrono::steady_clock::now() < end && steps.size() < 20) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                steps.clear();
                for (const Event& e : qx::test::read_trace_events(trace))
                    if (e.name == "delay" && e.fields == "10") steps.push_back(e.ms);
            }
            if (!steps.empty()) signalled_after_ms = steps.back();
            kill(pid, c.signal);
        };
        const auto result = qx::test::run_program("tirsen", options);
        EXPECT_EQ(result.signal, c.signal) << result.err;
        ASSERT_GT(signalled_after_ms, 0);
        // Then the file is this run's recording, whole: tirsen's 640 x 480 screen, shown for as
        // long as the run had shown it
        GifPlayback playback;
        EXPECT_TRUE(qx::test::play_gif(gif, playback)) << playback.error;
        EXPECT_TRUE(playback.trailer);
        EXPECT_GE(playback.images, 1);
        EXPECT_EQ(playback.width, 640);
        EXPECT_EQ(playback.height, 480);
        EXPECT_GE(static_cast<double>(playback.total_cs) * 10.0, signalled_after_ms - 50);
    }
}

TEST(Record, ADeviceTakesTheRecordingWithoutAWord) {
    for (const char* device : {"/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(device);
        // Given a whole velaro run, its first banner making the recording larger, recorded into
        // a device that keeps nothing
        qx::test::RunOptions options;
        options.env = {{"QX_RECORD", device}, {"QX_KEYS", "22000:a"}};
        const auto result = qx::test::run_program("velaro", options);
        // Then it runs to its end, and nothing is said about the recording
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
    }
}

// ---- the browser's timing ----

// A digest of each picture a recording shows at the times ms (in increasing order).
std::vector<uint64_t> digests_at(const std::string& gif, const std::vector<double>& ms,
                                 GifPlayback& playback) {
    std::vector<uint64_t> out(ms.size(), 0);
    size_t next = 0;
    qx::test::play_gif(gif, playback, [&](const GifImage& image, const GifCanvas& canvas) {
        const double end = (image.start_cs + image.delay_cs) * 10.0;
        if (next >= ms.size() || ms[next] >= end) return;
        uint64_t h = 1469598103934665603ull;
        for (uint32_t p : canvas)
            h = (h ^ p) * 1099511628211ull;
        while (next < ms.size() && ms[next] < end)
            out[next++] = h;
    });
    return out;
}

TEST(Record, ByDefaultEach20msStepShowsTheFramePresentedThen) {
    // Given the whole run recorded with the default timing, and exactly
    const RecordedRun run =
        record("velaro", {{"QX_KEYS", "22000:a"}, {"QX_RECORD_TIMING", "<unset>"}});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    const RecordedRun& exact = whole_velaro();
    // When it is played back
    GifPlayback playback;
    std::vector<GifImage> images;
    std::vector<uint64_t> pictures;
    ASSERT_TRUE(qx::test::play_gif(run.gif, playback, [&](const GifImage& i, const GifCanvas& c) {
        images.push_back(i);
        pictures.push_back(std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(c.data()), c.size() * sizeof(uint32_t))));
    })) << playback.error;
    // Then every image lasts whole steps of 20 ms, and no two in a row show the same picture
    for (size_t i = 0; i + 1 < images.size(); ++i) {
        EXPECT_GE(images[i].delay_cs, 2) << "image " << i;
        EXPECT_EQ(images[i].delay_cs % 2, 0) << "image " << i;
        if (i > 0) {
            EXPECT_NE(pictures[i], pictures[i - 1]) << "image " << i;
        }
    }
    // and the whole file lasts the run's program time, rounded up to a step
    const double total_ms = static_cast<double>(playback.total_cs) * 10.0;
    EXPECT_GE(total_ms, run.exit_ms() - 1);
    EXPECT_LT(total_ms, run.exit_ms() + 20);
    EXPECT_EQ(playback.width, kFileW);
    EXPECT_EQ(playback.height, kFileH);
    // and at each step it shows the frame presented at that moment: the exact recording's frame
    // then, seen halfway through it
    std::vector<double> steps, frames;
    for (double t = 0; t + 20 <= total_ms; t += 20) {
        steps.push_back(t + 10);
        const auto k = static_cast<int64_t>(std::floor(t / frame_ms(1) + 1e-9));
        frames.push_back((frame_ms(k) + frame_ms(k + 1)) / 2);
    }
    GifPlayback a, b;
    const auto seen = digests_at(run.gif, steps, a);
    const auto presented = digests_at(exact.gif, frames, b);
    ASSERT_GT(steps.size(), 1000u);
    int wrong = 0;
    // (A last frame shorter than 5 ms is rounded away in the exact recording.)
    for (size_t i = 0; i < steps.size() && frames[i] < static_cast<double>(b.total_cs) * 10; ++i)
        if (seen[i] != presented[i] && ++wrong <= 5)
            ADD_FAILURE() << "the step at " << steps[i] - 10 << " ms shows another frame";
    EXPECT_EQ(wrong, 0);
    // and, showing fewer frames, it is the smaller file
    EXPECT_LT(fs::file_size(run.gif), fs::file_size(exact.gif));
}

TEST(Record, AnUnknownTimingIsRefusedAtTheStart) {
    const RecordedRun run =
        record("velaro", {{"QX_KEYS", "22000:a"}, {"QX_RECORD_TIMING", "70hz"}});
    EXPECT_EQ(run.result.status, 2);
    EXPECT_EQ(run.result.err,
              "velaro: QX_RECORD_TIMING: unknown value '70hz' (use browser or exact)\n");
    EXPECT_FALSE(fs::exists(run.gif));
}

// ---- the file recorded into ----

// The width a GIF's header gives, or 0 while there is none.
int gif_width(const std::string& file) {
    const std::string head = qx::test::read_file(file).substr(0, 10);
    if (head.size() < 10) return 0;
    return static_cast<uint8_t>(head[6]) | static_cast<uint8_t>(head[7]) << 8;
}

// Runs program with its standard output into the file out (through a shell's redirection).
qx::test::RunResult run_into(const std::string& program, const std::string& out,
                             qx::test::RunOptions options) {
    options.args.insert(options.args.begin(),
                        {"-c", "exec \"$0\" > \"$1\"", qx::test::bin_dir() + "/" + program, out});
    return qx::test::run_program("/bin/sh", options);
}

// A whole velaro run's recording with square pixels: it plays to its trailer at 640 x 400 (the
// size it grows to at the first banner) and lasts the run.
void expect_whole_recording(const std::string& gif, double run_ms) {
    GifPlayback playback;
    EXPECT_TRUE(qx::test::play_gif(gif, playback)) << gif << ": " << playback.error;
    EXPECT_EQ(playback.width, 640) << gif;
    EXPECT_EQ(playback.height, 400) << gif;
    EXPECT_NEAR(static_cast<double>(playback.total_cs) * 10.0, run_ms, 10.0) << gif;
}

TEST(Record, TheRewriteAtALargerModeStaysInTheFileOpenedThroughEveryLink) {
    const double run_ms = whole_velaro().exit_ms();
    // Square pixels: the recording starts at 320 x 200 and is rewritten at 640 x 400.
    const std::map<std::string, std::string> whole = {
        {"QX_KEYS", "22000:a"}, {"QX_RECORD_TIMING", "exact"}, {"QX_PIXELS", "square"}};
    {
        SCOPED_TRACE("a link to another file");
        // Given QX_RECORD naming a link to a file elsewhere
        const std::string dir = qx::test::make_temp_dir();
        fs::create_directory(dir + "/elsewhere");
        fs::create_symlink(dir + "/elsewhere/target.gif", dir + "/out.gif");
        qx::test::RunOptions options;
        options.env = whole;
        options.env["QX_RECORD"] = dir + "/out.gif";
        const auto result = qx::test::run_program("velaro", options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // Then the link is still a link, and its target holds the whole recording
        EXPECT_TRUE(fs::is_symlink(dir + "/out.gif"));
        expect_whole_recording(dir + "/elsewhere/target.gif", run_ms);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir + "/elsewhere"), {}), 1);
    }
    for (const bool through_link : {true, false}) {
        SCOPED_TRACE(through_link ? "a link to standard output" : "/dev/stdout itself");
        // Given standard output into a file, and QX_RECORD naming it through /dev/stdout
        const std::string dir = qx::test::make_temp_dir();
        std::string name = "/dev/stdout";
        if (through_link) {
            name = dir + "/out.gif";
            fs::create_symlink("/dev/stdout", name);
        }
        qx::test::RunOptions options;
        options.env = whole;
        options.env["QX_RECORD"] = name;
        const auto result = run_into("velaro", dir + "/stdout.gif", options);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // Then the names stay links, and standard output got the whole recording
        EXPECT_TRUE(fs::is_symlink(name));
        if (!fs::is_symlink("/dev/stdout")) {
            // A fault that replaced the system's own link (run as root) is put right for
            // everything that runs after.
            ADD_FAILURE() << "/dev/stdout was replaced";
            std::error_code ignored;
            fs::remove("/dev/stdout", ignored);
            fs::create_symlink("/proc/self/fd/1", "/dev/stdout", ignored);
        }
        expect_whole_recording(dir + "/stdout.gif", run_ms);
    }
}

TEST(Record, AFilePutAtTheNameDuringTheRunIsLeftAsItIs) {
    // Given a recording on the real clock with square pixels, moved away once it has begun
    // (before the first banner makes it larger) and a file of the user's put at its name
    const std::string dir = qx::test::make_temp_dir();
    const std::string gif = dir + "/run.gif", moved = dir + "/moved.gif";
    qx::test::RunOptions options;
    options.env = {{"QX_RECORD", gif},
                   {"QX_CLOCK", "real"},
                   {"QX_SPEED", "period"},
                   {"QX_PIXELS", "square"},
                   {"QX_KEYS", "99999999:a"}};
    bool swapped = false, grown = false;
    options.while_running = [&](int pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && !swapped) {
            std::error_code error;
            if (fs::file_size(gif, error) > 0 && !error) {
                swapped = gif_width(gif) == 320;
                fs::rename(gif, moved);
                qx::test::write_file(gif, "the user's own file");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // and the run ended once the moved recording has grown and gone on past its rewrite (which
        // holds the first 7.8 s: a file read while it is rewritten may already show some of them
        // at the larger size)
        while (std::chrono::steady_clock::now() < end && !grown) {
            GifPlayback so_far;
            grown =
                qx::test::play_gif(moved, so_far) && so_far.width == 640 && so_far.total_cs > 850;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGTERM);
    };
    const auto result = qx::test::run_program("velaro", options);
    ASSERT_TRUE(swapped) << "the recording had grown before it could be moved";
    ASSERT_TRUE(grown);
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    // Then the user's file is untouched, and the recording went on in the file it opened
    EXPECT_EQ(qx::test::read_file(gif), "the user's own file");
    GifPlayback playback;
    EXPECT_TRUE(qx::test::play_gif(moved, playback)) << playback.error;
    EXPECT_EQ(playback.width, 640);
    EXPECT_GT(playback.total_cs, 850);
}

TEST(Record, AWritableFileInAFolderTheUserCannotWriteRecordsTheWholeRun) {
    // Given a file anyone may write, in a folder only its owner (root, in CI) may change
    const std::string dir = qx::test::make_temp_dir();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string gif = dir + "/run.gif";
    qx::test::write_file(gif, "");
    ASSERT_EQ(chmod(gif.c_str(), 0666), 0);
    // When a user without rights there records a whole run into it
    qx::test::RunOptions options;
    options.env = {{"QX_RECORD", gif},
                   {"QX_KEYS", "22000:a"},
                   {"QX_RECORD_TIMING", "exact"},
                   {"QX_PIXELS", "square"},
                   {"QX_SPEED", "period"}};
    options.cwd = qx::test::bin_dir();  // where the driver file is
    const auto result = qx::test::run_unprivileged("velaro", options);
    // Then it is recorded, the rewrite at the first banner included, without a word
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expect_whole_recording(gif, whole_velaro().exit_ms());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 1);
}

TEST(Record, ASecondProgramRecordingIntoTheSameFileIsRefusedInOneLine) {
    // Given velaro recording into a file on the real clock with square pixels, past its rewrite
    // at the first banner, and held still (SIGSTOP) so that its file cannot change by itself
    const std::string dir = qx::test::make_temp_dir();
    const std::string gif = dir + "/run.gif";
    qx::test::RunOptions first;
    first.env = {{"QX_RECORD", gif},
                 {"QX_CLOCK", "real"},
                 {"QX_SPEED", "period"},
                 {"QX_PIXELS", "square"},
                 {"QX_KEYS", "99999999:a"}};
    qx::test::RunResult second;
    std::string before, after;
    bool rewritten = false;
    first.while_running = [&](int pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && !rewritten) {
            GifPlayback so_far;
            rewritten =
                qx::test::play_gif(gif, so_far) && so_far.width == 640 && so_far.total_cs > 850;
            if (!rewritten) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGSTOP);
        while (std::chrono::steady_clock::now() < end && process_state(pid) != 'T')
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        before = qx::test::read_file(gif);
        // When tirsen is run meanwhile, recording into the same file
        qx::test::RunOptions options;
        options.env = {{"QX_RECORD", gif}};
        second = qx::test::run_program("tirsen", options);
        after = qx::test::read_file(gif);
        kill(pid, SIGCONT);
        kill(pid, SIGTERM);
    };
    const auto result = qx::test::run_program("velaro", first);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    // Then tirsen runs unrecorded, saying so in one line
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err,
              "tirsen: cannot record: " + gif + ": another program is recording into this file\n");
    // and left velaro's file byte for byte as it was
    EXPECT_GT(before.size(), 1000u);
    EXPECT_TRUE(after == before) << "the file went from " << before.size() << " to " << after.size()
                                 << " bytes";
    // and velaro's recording, ended by the signal, is whole
    GifPlayback playback;
    EXPECT_TRUE(qx::test::play_gif(gif, playback)) << playback.error;
    EXPECT_GE(playback.images, 10);
}

TEST(Record, ALinkAnotherUserPlantedInASharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "planting a link owned by another user needs root";
    // Given a folder anyone may write to, sticky as /tmp is, where another user (nobody) has
    // planted links at the names a recording and a trace will take: to a file of the user's
    // own, mode 600, and to another log
    const std::string dir = qx::test::make_temp_dir();
    const std::string shared = dir + "/shared";
    fs::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string precious = dir + "/precious", log = dir + "/log";
    qx::test::write_file(precious, "the user's own");
    ASSERT_EQ(chmod(precious.c_str(), 0600), 0);
    qx::test::write_file(log, "another log\n");
    const struct {
        const char* name;
        std::string setting;
        std::string target;
        int status;
        std::string line;
    } cases[] = {
        {"a recording", "QX_RECORD", precious, 0, "tirsen: cannot record: " + shared + "/x: "},
        {"a trace", "QX_TRACE", log, 2, "tirsen: QX_TRACE: cannot open '" + shared + "/x': "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = shared + "/x";
        std::error_code ignored;
        fs::remove(link, ignored);
        fs::create_symlink(c.target, link);
        ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
        const std::string before = qx::test::read_file(c.target);
        // When tirsen is run with the setting naming the link
        qx::test::RunOptions options;
        options.env = {{c.setting, link}};
        const auto result = qx::test::run_program("tirsen", options);
        // Then the link is not followed, and one line says why
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.err,
                  c.line + "a link another user put in a shared folder (not followed)\n");
        EXPECT_TRUE(qx::test::read_file(c.target) == before) << c.target << " was changed";
        EXPECT_TRUE(fs::is_symlink(link));
    }
    // And a link of the user's own there is followed, as any link elsewhere
    const std::string mine = shared + "/mine.gif", target = dir + "/mine-target.gif";
    fs::create_symlink(target, mine);
    qx::test::RunOptions options;
    options.env = {{"QX_RECORD", mine}};
    const auto result = qx::test::run_program("tirsen", options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    GifPlayback playback;
    EXPECT_TRUE(qx::test::play_gif(target, playback)) << playback.error;
}

TEST(Record, APipeIsRefusedInOneLineAndTheRunGoesOn) {
    // Given QX_RECORD naming standard output, a pipe
    qx::test::RunOptions options;
    options.env = {{"QX_RECORD", "/dev/stdout"}};
    const auto result = qx::test::run_program("tirsen", options);
    // Then the run goes on unrecorded, with one line saying why
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "tirsen: cannot record: /dev/stdout: a pipe or a terminal cannot take a recording, "
              "which is rewritten as it goes: record into a file\n");
}

TEST(Record, ASignalDuringTheRewriteLeavesAWholeGifAndNoOtherFile) {
    // Given velaro recording on the real clock with square pixels, ended by SIGTERM as soon as
    // its rewrite at the first banner shows: a new header in the file, or any other file in its
    // folder
    const std::string dir = qx::test::make_temp_dir();
    const std::string gif = dir + "/run.gif";
    qx::test::RunOptions options;
    options.env = {{"QX_RECORD", gif},
                   {"QX_CLOCK", "real"},
                   {"QX_SPEED", "period"},
                   {"QX_PIXELS", "square"},
                   {"QX_KEYS", "99999999:a"}};
    bool seen = false;
    options.while_running = [&](int pid) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end && !seen) {
            seen = gif_width(gif) == 640 || std::distance(fs::directory_iterator(dir), {}) > 1;
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        kill(pid, SIGTERM);
    };
    const auto result = qx::test::run_program("velaro", options);
    ASSERT_TRUE(seen);
    EXPECT_EQ(result.signal, SIGTERM);
    // Then the folder holds the recording alone, and it plays to its trailer
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"run.gif"});
    GifPlayback playback;
    EXPECT_TRUE(qx::test::play_gif(gif, playback)) << playback.error;
    EXPECT_TRUE(playback.trailer);
    EXPECT_GE(playback.images, 10);
}

// ---- screenshots beside an earlier run's ----

TEST(Record, ScreenshotsNumberOnAfterTheHighestThereAndReplaceNothing) {
    // Given a folder with an earlier run's shots of velaro (a text screen's at 2, a view at 3),
    // and files that are none of its shots
    const std::string dir = qx::test::make_temp_dir();
    const std::map<std::string, std::string> before = {{"velaro-0002.scr", "old screen"},
                                                       {"velaro-0003-view.png", "old view"},
                                                       {"tirsen-0009.png", "another program's"},
                                                       {"velaro-12.png", "not a shot's name"},
                                                       {"velaro-0007.txt", "not a shot's ending"}};
    for (const auto& [name, bytes] : before)
        qx::test::write_file(dir + "/" + name, bytes);
    // When velaro takes two graphics shots there, in each of two runs
    std::vector<std::string> shots;
    for (int run = 0; run < 2; ++run) {
        qx::test::RunOptions options;
        options.env = {{"QX_SHOT", dir},
                       {"QX_SHOT_AT", "1000,9000"},
                       {"QX_KEYS", "22000:a"},
                       {"QX_TRACE", dir + "/trace.txt"}};
        const auto result = qx::test::run_program("velaro", options);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    for (const Event& e : qx::test::read_trace_events(dir + "/trace.txt"))
        if (e.name == "shot") shots.push_back(fs::path(e.fields).filename().string());
    // Then they are numbered on from 4, run after run
    // (graphics at 1 s, the first banner's text screen at 9 s)
    EXPECT_EQ(shots, (std::vector<std::string>{"velaro-0004.png", "velaro-0005.scr",
                                               "velaro-0006.png", "velaro-0007.scr"}));
    for (int n = 4; n <= 7; ++n)
        EXPECT_TRUE(fs::exists(dir + "/velaro-000" + std::to_string(n) + "-view.png")) << n;
    // and nothing that was there is changed, nor any set mixed with an old one
    for (const auto& [name, bytes] : before)
        EXPECT_EQ(qx::test::read_file(dir + "/" + name), bytes) << name;
    for (const char* name :
         {"velaro-0001.png", "velaro-0002.png", "velaro-0003.png", "velaro-0002-view.png"})
        EXPECT_FALSE(fs::exists(dir + "/" + name)) << name;
}

// What a run leaves to be seen without a recording, its trace and screenshots, with the folder's
// name taken out of the trace; each screenshot's bytes after its name.
std::string seen_without_the_folder(const RecordedRun& run) {
    std::string trace = qx::test::read_file(run.dir + "/trace.txt");
    for (size_t at = trace.find(run.dir); at != std::string::npos; at = trace.find(run.dir, at))
        trace.replace(at, run.dir.size(), "<dir>");
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(run.dir))
        if (entry.path().filename() != "trace.txt" && entry.path().filename() != "run.gif")
            files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    for (const std::string& name : files)
        trace += "\n" + name + "\n" + qx::test::read_file(run.dir + "/" + name);
    return trace;
}

TEST(Record, ARecordingChangesNoScreenshotAndNoTraceLine) {
    // Shots inside the zoom's charged fills, the countdown, the banners' scroll steps and the
    // spiral's start, at times that fall inside drawing calls and between them.
    std::vector<double> velaro_at, tirsen_at;
    for (double t = 0; t < 23000; t += 173)
        velaro_at.push_back(t);
    for (double t = 7000; t < 7900; t += 13.3)
        velaro_at.push_back(t);
    for (double t = 20700; t < 21100; t += 7.1)
        velaro_at.push_back(t);
    std::sort(velaro_at.begin(), velaro_at.end());
    for (double t = 0; t < 4500; t += 31)
        tirsen_at.push_back(t);
    const struct {
        const char* program;
        std::map<std::string, std::string> env;
        const std::vector<double>& shot_at;
    } cases[] = {
        {"velaro", {{"QX_KEYS", "22000:a"}}, velaro_at},
        {"velaro", {{"QX_KEYS", "100:a"}, {"QX_SPEED", "max"}}, velaro_at},
        {"velaro", {{"QX_KEYS", "22000:a"}, {"QX_SPEED", "1/4"}}, velaro_at},
        {"tirsen", {{"QX_KEYS", "100000000:a"}}, tirsen_at},
    };
    for (const auto& c : cases) {
        std::string label = c.program;
        for (const auto& [name, value] : c.env)
            label += " " + name + "=" + value;
        SCOPED_TRACE(label);
        // Given the same headless run, recorded and not (nothing then reads the frames scanned)
        RecordedRun recorded = record(c.program, c.env, c.shot_at);
        std::map<std::string, std::string> env = c.env;
        env["QX_RECORD"] = "<unset>";
        RecordedRun plain = record(c.program, env, c.shot_at);
        ASSERT_EQ(recorded.result.status, 0) << recorded.result.err;
        ASSERT_EQ(plain.result.status, 0) << plain.result.err;
        ASSERT_TRUE(fs::exists(recorded.gif));
        ASSERT_FALSE(fs::exists(plain.gif));
        // Then both traces and every screenshot are the same, byte for byte
        EXPECT_GT(plain.shots.size(), c.shot_at.size() / 2);
        EXPECT_EQ(plain.shots.size(), recorded.shots.size());
        EXPECT_TRUE(seen_without_the_folder(plain) == seen_without_the_folder(recorded));
    }
}

TEST(Record, ASignalWhileScreenshotsAreTakenLeavesEachSetWholeOrAbsent) {
    const struct {
        const char* name;
        int signal;
        double from_ms;  // shots every 10 ms from here on
        std::set<std::string> set;
    } cases[] = {
        {"SIGTERM among graphics shots", SIGTERM, 10, {".png", "-view.png"}},
        {"SIGINT among graphics shots", SIGINT, 10, {".png", "-view.png"}},
        {"SIGHUP among graphics shots", SIGHUP, 10, {".png", "-view.png"}},
        {"SIGTERM among text shots", SIGTERM, 9000, {".scr", ".png", "-view.png"}},
        {"SIGINT among text shots", SIGINT, 9000, {".scr", ".png", "-view.png"}},
        {"SIGHUP among text shots", SIGHUP, 9000, {".scr", ".png", "-view.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Given velaro taking a screenshot every 10 ms of program time, ended by a signal once
        // some shots are there (it spends most of its time writing them)
        const std::string dir = qx::test::make_temp_dir();
        std::string at;
        for (int i = 0; i < 400; ++i)
            at += (at.empty() ? "" : ",") + ms_text(c.from_ms + 10 * i);
        qx::test::RunOptions options;
        options.env = {{"QX_SHOT", dir}, {"QX_SHOT_AT", at}, {"QX_KEYS", "99999999:a"}};
        auto names = [&] {
            std::vector<std::string> out;
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(dir, ignored))
                out.push_back(entry.path().filename().string());
            return out;
        };
        options.while_running = [&](int pid) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < end && names().size() < 24)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            kill(pid, c.signal);
        };
        const auto result = qx::test::run_program("velaro", options);
        EXPECT_EQ(result.signal, c.signal) << result.err;
        // Then the folder holds whole sets only: no hidden file, and each number's files all of
        // its set's
        std::map<std::string, std::set<std::string>> sets;
        for (const std::string& name : names()) {
            EXPECT_NE(name[0], '.') << "a hidden file is left: " << name;
            const size_t dash = name.find('-');
            ASSERT_NE(dash, std::string::npos) << name;
            sets[name.substr(0, dash + 5)].insert(name.substr(dash + 5));
        }
        EXPECT_GE(sets.size(), 6u);
        for (const auto& [number, files] : sets)
            EXPECT_EQ(files, c.set) << number << " is not whole";
    }
}

}  // namespace
