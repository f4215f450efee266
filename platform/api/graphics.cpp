// The graphics services' state machine: registered drivers, initgraph and its error codes, the
// current colours, position and font, and the error path while graphics is off.
#include "platform/api/graphics.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/canvas.h"
#include "platform/core/driver_file.h"
#include "platform/core/exit_status.h"
#include "platform/core/fonts.h"
#include "platform/runtime/runtime.h"

namespace {

constexpr int kMaxUserDrivers = 4;
constexpr int16_t kFirstUserDriver = 11;

struct UserDriver {
    std::string name;
    detect_fn detect = nullptr;
};

struct GraphicsState {
    std::vector<UserDriver> drivers;
    int16_t result = grOk;
    uint8_t color = 0;
    uint8_t fill_color = 0;
    int16_t fill_pattern = SOLID_FILL;
    uint8_t background = 0;
    int16_t x = 0;
    int16_t y = 0;
    int16_t text_size = 1;
};

GraphicsState& state() {
    static GraphicsState g;
    return g;
}

qx::Runtime& rt() {
    return qx::Runtime::get();
}

// A drawing operation while graphics is off ends the program, as the library always did.
void require_graphics() {
    qx::Runtime& r = rt();
    if (r.video_state().graphics) return;
    r.restore();
    std::fputs("\r\nBGI Error: Graphics not initialized (use 'initgraph')\r\n\r\n", stdout);
    r.exit_now(qx::kExitNoGraphics);
}

uint8_t to_color(int16_t c) {
    const int colors = rt().video_state().colors;
    if (colors <= 0) return 0;
    return static_cast<uint8_t>(static_cast<unsigned>(c) % static_cast<unsigned>(colors));
}

std::string upper(const char* s) {
    std::string u = s ? s : "";
    std::transform(u.begin(), u.end(), u.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return u;
}

// The folders initgraph looks in for a driver file, in this order: the path it was given, the
// current folder, the program's own folder (a build keeps the files beside the programs), the
// data folder of the install the program belongs to (found from the program's folder, so that an
// install works wherever it was put), and the data folder configured at build time.
std::vector<std::string> driver_folders(const char* path, const std::string& program_dir) {
    std::vector<std::string> folders;
    const auto add = [&](const std::string& folder) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    if (path != nullptr && *path != '\0') add(path);
    add("");
    if (!program_dir.empty()) {
        add(program_dir);
        add(std::filesystem::path(program_dir + "/" + QX_DATA_FROM_BIN).lexically_normal());
    }
    add(QX_DATA_DIR);
    return folders;
}

// The line that tells the user why a driver file could not be loaded: the file and every folder
// searched, or the file and what is wrong with it.
std::string driver_failure_line(const qx::DriverLoadResult& loaded,
                                const std::vector<std::string>& folders) {
    const std::string& program = rt().program_file_name();
    if (loaded.error != qx::DriverLoadError::FileNotFound || loaded.detail != "not found")
        return program + ": cannot use driver file " + loaded.path + ": " + loaded.detail;
    std::string line = program + ": " + loaded.path + " not found in ";
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) line += i + 1 == folders.size() ? " or " : ", ";
        line += folders[i].empty() ? "the current folder" : folders[i];
    }
    return line;
}

void set_defaults() {
    GraphicsState& g = state();
    const auto maxcolor = static_cast<uint8_t>(rt().video_state().colors - 1);
    g.color = maxcolor;
    g.fill_color = maxcolor;
    g.fill_pattern = SOLID_FILL;
    g.background = 0;
    g.x = 0;
    g.y = 0;
    g.text_size = 1;
}

}  // namespace

int16_t installuserdriver(const char* name, detect_fn detect) {
    rt().begin_call();
    GraphicsState& g = state();
    const std::string key = upper(name);
    for (size_t i = 0; i < g.drivers.size(); ++i) {
        if (g.drivers[i].name == key) {
            g.drivers[i].detect = detect;
            return static_cast<int16_t>(kFirstUserDriver + static_cast<int16_t>(i));
        }
    }
    if (static_cast<int>(g.drivers.size()) >= kMaxUserDrivers) {
        g.result = grError;
        return grError;
    }
    g.drivers.push_back({key, detect});
    return static_cast<int16_t>(kFirstUserDriver + static_cast<int16_t>(g.drivers.size() - 1));
}

void initgraph(int16_t* driver, int16_t* mode, const char* path) {
    qx::Runtime& r = rt();
    r.begin_call();
    const int64_t t0 = r.now_ns();
    GraphicsState& g = state();

    // Detection: registered drivers in order of registration, else the VGA probe.
    int16_t chosen_driver = *driver;
    // With autodetection the mode is an answer, not a question: *mode may hold anything.
    int16_t chosen_mode = chosen_driver == DETECT ? int16_t{0} : *mode;
    std::string name;
    if (chosen_driver == DETECT) {
        for (size_t i = 0; i < g.drivers.size() && name.empty(); ++i) {
            const int16_t answer = g.drivers[i].detect ? g.drivers[i].detect() : int16_t{-1};
            if (answer >= 0) {
                chosen_driver = static_cast<int16_t>(kFirstUserDriver + static_cast<int16_t>(i));
                chosen_mode = answer;
                name = g.drivers[i].name;
            }
        }
        if (name.empty()) {
            chosen_driver = VGA;
            chosen_mode = 2;
            name = "EGAVGA";
        }
    } else if (chosen_driver == VGA || chosen_driver == EGA || chosen_driver == EGA64) {
        name = "EGAVGA";
    } else if (chosen_driver >= kFirstUserDriver &&
               chosen_driver < kFirstUserDriver + static_cast<int16_t>(g.drivers.size())) {
        name = g.drivers[static_cast<size_t>(chosen_driver - kFirstUserDriver)].name;
    }

    int16_t result = grOk;
    qx::DriverLoadResult loaded;
    if (name.empty()) {
        result = grNotDetected;
    } else {
        const std::vector<std::string> folders = driver_folders(path, r.program_folder());
        loaded = qx::load_driver_file(name, folders);
        result = static_cast<int16_t>(loaded.error);
        // The graphics services report nothing on standard output but their own error; the
        // reason goes to standard error, once the user has the terminal back.
        if (result != grOk) r.tell_after_restore(driver_failure_line(loaded, folders));
        if (result == grOk &&
            (chosen_mode < 0 || chosen_mode >= static_cast<int16_t>(loaded.driver.modes.size())))
            result = grInvalidMode;
    }
    r.trace_log().event(t0, "initgraph %d %d %d", chosen_driver, chosen_mode, result);
    g.result = result;
    if (result != grOk) {
        r.video_state().graphics = false;
        *driver = result;
        return;
    }

    const qx::DriverMode& m = loaded.driver.modes[static_cast<size_t>(chosen_mode)];
    qx::VideoState& v = r.video_state();
    v.graphics = true;
    v.width = m.width;
    v.height = m.height;
    v.colors = m.colors;
    v.framebuffer.assign(static_cast<size_t>(m.width) * static_cast<size_t>(m.height), 0);
    v.palette = m.palette;
    r.mode_set();
    // The card then takes its time to clear its memory: the screen shows the new mode, black.
    r.pause_for_mode_set(true);
    *driver = chosen_driver;
    *mode = chosen_mode;
    set_defaults();
}

int16_t graphresult() {
    GraphicsState& g = state();
    const int16_t result = g.result;
    g.result = grOk;
    return result;
}

void closegraph() {
    qx::Runtime& r = rt();
    r.begin_call();
    r.trace_log().event(r.now_ns(), "closegraph");
    if (!r.video_state().graphics) return;
    r.pause_for_mode_set(false);  // the last picture stays on the screen until text mode is set
    qx::VideoState& v = r.video_state();
    v.graphics = false;
    v.framebuffer.clear();
    v.palette.clear();
    v.width = v.height = v.colors = 0;
    v.text.clear(0x07);
    v.cursor_row = v.cursor_col = 0;
    v.cursor_type = 2;
    r.mode_set();
}

int16_t getmaxx() {
    rt().begin_call();
    return rt().video_state().graphics ? static_cast<int16_t>(rt().video_state().width - 1)
                                       : int16_t{0};
}

int16_t getmaxy() {
    rt().begin_call();
    return rt().video_state().graphics ? static_cast<int16_t>(rt().video_state().height - 1)
                                       : int16_t{0};
}

int16_t getmaxcolor() {
    rt().begin_call();
    require_graphics();
    return static_cast<int16_t>(rt().video_state().colors - 1);
}

void setcolor(int16_t color) {
    rt().begin_call();
    require_graphics();
    state().color = to_color(color);
    rt().charge_state_call();
}

void setfillstyle(int16_t pattern, int16_t color) {
    rt().begin_call();
    require_graphics();
    state().fill_pattern = pattern;
    state().fill_color = to_color(color);
    rt().charge_state_call();
}

void bar(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    qx::Runtime& r = rt();
    r.begin_call();
    require_graphics();
    const GraphicsState& g = state();
    const uint8_t c = g.fill_pattern == EMPTY_FILL ? g.background : g.fill_color;
    r.draw(qx::DrawOp::fill(left, top, right, bottom, c));
}

void cleardevice() {
    qx::Runtime& r = rt();
    r.begin_call();
    require_graphics();
    GraphicsState& g = state();
    g.x = g.y = 0;
    r.draw(qx::DrawOp::fill(0, 0, r.video_state().width - 1, r.video_state().height - 1,
                            g.background));
}

void moveto(int16_t x, int16_t y) {
    rt().begin_call();
    require_graphics();
    state().x = x;
    state().y = y;
    rt().charge_state_call();
}

void lineto(int16_t x, int16_t y) {
    qx::Runtime& r = rt();
    r.begin_call();
    require_graphics();
    GraphicsState& g = state();
    r.charge_plotted_point();  // the program computed the point it draws to
    r.draw(qx::DrawOp::line(g.x, g.y, x, y, g.color));
    g.x = x;
    g.y = y;
}

// There is one font and one direction: only the size changes how text is drawn.
void settextstyle(int16_t /*font*/, int16_t /*direction*/, int16_t size) {
    rt().begin_call();
    require_graphics();
    GraphicsState& g = state();
    g.text_size = std::clamp<int16_t>(size, 1, 255);
    rt().charge_state_call();
}

void outtextxy(int16_t x, int16_t y, const char* text) {
    qx::Runtime& r = rt();
    r.begin_call();
    require_graphics();
    const GraphicsState& g = state();
    r.draw(qx::DrawOp::glyphs(x, y, text ? text : "", g.text_size, g.color));
}
