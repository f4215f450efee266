// Recording a run as an animated GIF (QX_RECORD), as a user meets it: the built programs,
// headless on the virtual clock, their recordings played back with giflib's decoder and held
// against the trace, the driver file and the screenshots of the same moments.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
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

struct Event {
    double ms = 0;
    std::string name;
    std::string fields;
};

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
    for (const auto& line : qx::test::read_lines(run.dir + "/trace.txt")) {
        std::istringstream in(line);
        Event e;
        in >> e.ms >> e.name;
        std::getline(in >> std::ws, e.fields);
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
    // and one file holds graphics and the text screen: 640 x 400, the grid at twice its size
    EXPECT_EQ(playback.width, 640);
    EXPECT_EQ(playback.height, 400);
    EXPECT_TRUE(playback.loops);
}

TEST(Record, EveryStepOfTheWalkIsAFrameOfItsOwn) {
    // Given the whole run's 35 pauses of the walk, each showing one more cell in colour 1
    const RecordedRun& run = whole_velaro();
    const auto walk = run.times_of("delay", "50");
    ASSERT_EQ(walk.size(), 35u);
    // Then halfway through each, the recording shows that cell (column n mod 16, row n div 16 of
    // 20 x 12 pixels, doubled) in colour 1 and the cell before it in its own colour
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
        EXPECT_EQ(s.canvas[static_cast<size_t>(cy * 2 * s.width + cx * 2)], rgb(palette[1]))
            << "cell " << n;
        if (n > 0) {
            const int px = ((n - 1) % 16) * 20 + 10, py = ((n - 1) / 16) * 12 + 6;
            EXPECT_EQ(s.canvas[static_cast<size_t>(py * 2 * s.width + px * 2)],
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
    // Then the frame shown then is the screenshot, each pixel twice across and down, in the
    // colours of the driver file's palette
    const qx::DriverLoadResult driver = qx::load_driver_file("SVGA256", {qx::test::bin_dir()});
    ASSERT_EQ(driver.error, qx::DriverLoadError::None);
    const auto& palette = driver.driver.modes.at(0).palette;
    ASSERT_EQ(palette.size(), 256u);
    const Shown s = shown_at(run.gif, moment);
    ASSERT_TRUE(s.found);
    ASSERT_EQ(s.width, 640);
    long wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x)
            wrong +=
                s.canvas[static_cast<size_t>(y * 640 + x)] != rgb(palette[shot.at(x / 2, y / 2)]);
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
    // Then each row of the recorded frame is that row of its capture, drawn with the ROM font
    const Shown s = shown_at(run.gif, frame_ms(k) + frame_ms(1) / 2);
    ASSERT_TRUE(s.found);
    ASSERT_EQ(s.width, 640);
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
        for (int y = r * 16; y < r * 16 + 16; ++y)
            for (int x = 0; x < 640; ++x) {
                const size_t i = static_cast<size_t>(y * 640 + x);
                const uint32_t want = (uint32_t{rendered[i * 3]} << 16) |
                                      (uint32_t{rendered[i * 3 + 1]} << 8) | rendered[i * 3 + 2];
                wrong += s.canvas[i] != want;
            }
        EXPECT_EQ(wrong, 0) << "text row " << r;
    }
}

TEST(Record, AModeLargerThanTheTextScreenTakesTheFileAndTheTextIsCentred) {
    // Given tirsen, text mode then 640 x 480 in 16 colours and text mode again, recorded
    const RecordedRun run = record("tirsen", {});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // Then the file is 640 x 480 and lasts as long as the run
    GifPlayback playback;
    std::vector<GifCanvas> canvases;
    ASSERT_TRUE(qx::test::play_gif(run.gif, playback, [&](const GifImage&, const GifCanvas& c) {
        canvases.push_back(c);
    })) << playback.error;
    EXPECT_EQ(playback.width, 640);
    EXPECT_EQ(playback.height, 480);
    EXPECT_NEAR(static_cast<double>(playback.total_cs) * 10.0, run.exit_ms(), 10.0);
    // and it ends on the text screen tirsen leaves: blank, black, its cursor (when lit) in the
    // first cell of a screen that stands 40 rows down
    ASSERT_GE(canvases.size(), 2u);
    for (const GifCanvas& c : canvases)
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const uint32_t p = c[static_cast<size_t>(y * 640 + x)];
                const bool cursor = x < 8 && (y == 40 + 14 || y == 40 + 15);
                ASSERT_TRUE(p == 0 || (cursor && p == rgb(qx::text_color(7))))
                    << x << "," << y << " is " << std::hex << p;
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

}  // namespace
