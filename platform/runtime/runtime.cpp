#include "platform/runtime/runtime.h"

#include <signal.h>
#include <sys/auxv.h>
#include <unistd.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/core/charset.h"
#include "platform/core/error_line.h"
#include "platform/core/exit_status.h"
#include "platform/core/program_kind.h"
#include "platform/core/std_fds.h"
#include "platform/hw/serial.h"
#include "platform/hw/terminal_mode.h"

namespace qx {
namespace {

std::string executable_dir() {
#ifdef __EMSCRIPTEN__
    return {};  // a program in a web page has no folder of its own
#endif
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

Runtime& Runtime::get() {
    // Lives until the process ends, never destroyed: the exit and signal handlers use it.
    // Started with a standard descriptor closed, the first file opened would take its place (a
    // trace file read as keys, or written as standard output): nothing is opened before. The
    // console stream took QX_CHARSET before main; a value it could not take is refused here.
    static Runtime* runtime =
        (fill_closed_standard_fds(), check_console_setting(kExitBadSetting), new Runtime());
    return *runtime;
}

Runtime::Runtime()
    : settings_(settings_from_environment()),
      clock_(settings_.clock),
      program_name_(program_invocation_short_name),
      program_dir_(executable_dir()) {
    // Started set-user-ID (kobrel may be installed so, for its ports): the environment belongs to
    // the user who started it, so nothing it names is written with the raised privileges.
    if (getauxval(AT_SECURE) != 0 &&
        (settings_.trace_path || !settings_.shot_at_ns.empty() || settings_.record_path)) {
        error_line("running with raised privileges: QX_TRACE, QX_SHOT_AT and QX_RECORD ignored");
        settings_.trace_path.reset();
        settings_.shot_at_ns.clear();
        settings_.record_path.reset();
    }
    // A trace or a screenshot past the file size limit is a write that fails and is reported,
    // not a signal that ends the program.
    signal(SIGXFSZ, SIG_IGN);
    if (settings_.trace_path) {
        std::string error;
        if (!trace_.open(*settings_.trace_path, error))
            refuse(kExitBadSetting, "QX_TRACE: cannot open %s", error.c_str());
    }
    if (settings_.keys) {
        std::string error;
        keyboard_.use_script(*parse_key_script(*settings_.keys, error));
    }
    // The display's start may change the terminal (asking it a question): every way out puts
    // it back from here on.
    install_ways_out();
    screen_.on_due([this](int64_t now) { scan_and_read(now); });
    screen_.choose_display(program_name_);
    Display& display = screen_.display();
    if (!display.delivers_keys()) {
        const bool terminal = isatty(0) != 0;
        // Under a script, a terminal the screen is drawn on is still read (and its keys dropped).
        if (!settings_.keys || (terminal && display.shows_frames()))
            keyboard_.use_descriptor(0, terminal);
        // Keys typed before the display started, read off the terminal by it, come first.
        const TypedInput typed = display.take_typed_input();
        keyboard_.unread(typed.bytes, typed.answers_to_come);
    }
    // Program time starts once the screen is there: opening a window takes some tens of ms,
    // which would otherwise shift every frame the monitor scans against the drawing, so that a
    // run on the real clock shows other frames than the same run on the virtual clock.
    clock_.restart();
    screen_.composer().mode_set(video_, clock_.now_ns());
    // A line written while the terminal shows the program's screen would be lost in it.
    const bool screen_held = display.shows_frames() && !display.delivers_keys() && graphics_program;
    recordings_.start(settings_, [this, screen_held](const std::string& line) {
        if (screen_held) {
            tell_after_restore(program_name_ + ": " + line);
        } else {
            error_line("%s", line.c_str());
        }
    });
    screen_.compose_from_now();
}

void Runtime::begin_call(bool present) {
    const int64_t now = clock_.now_ns();
    if (!video_.graphics && screen_.composing()) screen_.composer().text_seen(video_, now);
    while (recordings_.shot_due(now))
        take_screenshot();
    if (present) screen_.present_at_call(late_ok_ns());
#ifdef __EMSCRIPTEN__
    // A page's thread is the browser's too: a program that goes a frame of real time without a
    // wait that hands it over (the virtual clock, drawing or polling flat out) still gives the
    // browser its turn, and the page its picture and the keys typed, once a frame of real time.
    // On the real clock that time went on computing: program time follows it.
    if (++calls_unchecked_ >= 64) {
        calls_unchecked_ = 0;
        if (clock_.real_ns() >= next_real_frame_ns_) {
            if (!clock_.is_virtual()) clock_.wait_until(clock_.real_ns());
            page_turn(false);
        }
    }
#endif
}

int64_t Runtime::late_ok_ns() const {
    // Drawing flat out keeps no time to be late for; at a period speed a frame that found no time
    // at the calls for half a frame goes out anyway.
    return settings_.speed_factor > 0 ? kFrameNs / 2 : 0;
}

void Runtime::scan_and_read(int64_t now) {
    screen_.scan_frames(now);
    poll_display();
    // Typed keys are read as they come, so that a lone Esc is told from the start of a sequence.
    keyboard_.read_ahead(now);
}

void Runtime::poll_display() {
    Polled polled = screen_.display().poll();
    keyboard_.take(polled.keys);
    handle(polled.requests);
}

void Runtime::handle(const HostRequests& requests) {
    if (requests.quit) exit_now(kExitOk);
    if (requests.screenshot) take_screenshot();
    if (requests.record) toggle_recording();
    if (requests.speed_steps != 0 && settings_.speed_factor > 0) {
        double f = settings_.speed_factor * std::pow(2.0, requests.speed_steps);
        settings_.speed_factor = std::clamp(f, kMinSpeedFactor, kMaxSpeedFactor);
    }
}

void Runtime::wait_until(int64_t t_ns) {
#ifdef __EMSCRIPTEN__
    if (!clock_.is_virtual()) {
        wait_in_page(t_ns);
        return;
    }
#endif
    screen_.wait_until(t_ns);
}

long Runtime::draw(const DrawOp& op) {
    const int64_t t0 = clock_.now_ns();
    const double speed = settings_.speed_factor;
    long pixels = 0;
    FrameComposer& composer = screen_.composer();
    if (!screen_.composing()) {
        // Nothing reads the frames: drawn at once, as every later call would find it drawn.
        const long drawn = draw_op(video_.canvas(), op);
        if (speed <= 0) {
            pixels = drawn;
        } else {
            pixels = draw_op_pixels(video_.width, video_.height, op);
            clock_.charge(drawing_cost_ns(pixels, speed));
        }
    } else if (speed <= 0) {
        pixels = composer.draw(video_, op, t0, t0);  // drawing costs nothing
    } else {
        // Its cost follows from its pixels, and when each reaches the screen from its cost.
        pixels = draw_op_pixels(video_.width, video_.height, op);
        const int64_t cost = drawing_cost_ns(pixels, speed);
        composer.draw(video_, op, t0, t0 + cost, pixels);
        clock_.charge(cost);
    }
    // Never more than a frame ahead of real time: then the drawing takes its time for real.
    if (clock_.ahead_ns() > kFrameNs) wait_until(clock_.now_ns());
    return pixels;
}

void Runtime::mode_set() {
    if (screen_.composing()) screen_.composer().mode_set(video_, clock_.now_ns());
}

void Runtime::pause_for_mode_set(bool graphics) {
    const int64_t cost = mode_set_cost_ns(graphics, settings_.speed_factor);
    if (cost > 0) wait_until(clock_.now_ns() + cost);
}

void Runtime::charge_state_call() {
    charge_work(state_call_cost_ns(settings_.speed_factor));
}

void Runtime::charge_plotted_point() {
    charge_work(plotted_point_cost_ns(settings_.speed_factor));
}

void Runtime::charge_work(int64_t cost_ns) {
    clock_.charge(cost_ns);
    if (clock_.ahead_ns() > kFrameNs) wait_until(clock_.now_ns());
}

void Runtime::pump_input() {
    keyboard_.feed(clock_.now_ns());
    if (screen_.display().delivers_keys()) poll_display();
}

uint8_t Runtime::wait_key() {
    std::fflush(stdout);
    for (;;) {
        pump_input();
        if (!keyboard_.empty()) return keyboard_.pop();
        // A key already on its way (the script's next, or one read ahead from standard input)
        // comes at a time of its own: a pause to it.
        if (auto next = keyboard_.next_key_time()) {
            wait_until(*next);
            continue;
        }
        if (no_key_can_come()) end_without_keys();
        // A key from outside comes in real time: program time is real time while waiting for it.
        clock_.catch_up();
#ifdef __EMSCRIPTEN__
        page_turn(true);  // back at the next frame to show, or at once when a key is pressed
        clock_.catch_up();
#else
        screen_.present_at_call(0);  // nothing to be late for while waiting for a key
        const int64_t wait_ns = std::max<int64_t>(screen_.due_ns() - clock_.now_ns(), 1'000'000);
        // A shown screen keeps getting its frames while the program waits.
        if (keyboard_.reads_descriptor())
            keyboard_.wait(screen_.display().shows_frames() ? wait_ns : -1);
        else
            screen_.display().wait(wait_ns);
        clock_.catch_up();
#endif
    }
}

bool Runtime::no_key_can_come() const {
    if (!keyboard_.empty()) return false;
    return keyboard_.exhausted() || (!keyboard_.scripted() && !keyboard_.reads_descriptor() &&
                                     !screen_.display().delivers_keys());
}

void Runtime::poll_found_no_key() {
    if (!no_key_can_come()) {
        no_keys_since_ns_ = -1;
        return;
    }
    const int64_t now = clock_.now_ns();
    if (no_keys_since_ns_ < 0)
        no_keys_since_ns_ = now;
    else if (now - no_keys_since_ns_ >= kNoKeysPollLimitNs)
        end_without_keys();
}

std::string Runtime::take_screenshot() {
    std::string file = recordings_.take_screenshot(screen_.display(), video_, program_name_);
    if (!file.empty()) trace_.event(clock_.now_ns(), "shot %s", file.c_str());
    return file;
}

void Runtime::toggle_recording() {
    bool started = false;
    const int64_t now = clock_.now_ns();
    const std::string file = recordings_.toggle(settings_.shot_dir, program_name_, now, started);
    screen_.compose_from_now();
    if (!file.empty()) trace_.event(now, started ? "record %s" : "record-end %s", file.c_str());
}

void Runtime::finish_recordings() {
    if (recordings_.active()) {
        // The recordings end with the frame the beam was scanning: it shows how the run left the
        // screen (a run shorter than one frame has that one alone).
        const int64_t now = clock_.now_ns();
        screen_.composer().finish(video_, now);
        recordings_.end(now);
    }
}

}  // namespace qx
