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
#include "platform/core/std_fds.h"
#include "platform/hw/serial.h"
#include "platform/hw/terminal_mode.h"
#include "platform/output/gif_record.h"
#include "platform/output/screenshot.h"

namespace qx {
namespace {

Runtime* g_runtime = nullptr;  // for the exit and signal handlers
volatile sig_atomic_t g_restored = 0;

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

bool is_graphics_program(const std::string& name) {
    return name == "velaro" || name == "tirsen";
}

void on_process_exit(int status, void*) {
    if (!g_runtime) return;
    std::fflush(stdout);
    if (g_runtime->display) g_runtime->display->show_last_frame(g_runtime->video);
    g_runtime->restore();
    g_runtime->trace.event(g_runtime->clock.now_ns(), "exit %d", status);
}

// What each fatal signal did before qx took it over (the default, or a sanitizer's handler).
struct sigaction g_previous[NSIG] = {};

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    if (!g_restored) {
        g_restored = 1;
        if (g_runtime && g_runtime->display) g_runtime->display->emergency_restore();
        // The terminal's raw mode and the serial lines, newest saved first.
        put_back_device_settings(SerialLine::Drain::Drop);
        gif_recordings_emergency_end();
    }
    sigaction(sig, &g_previous[sig], nullptr);
    // A fault of the program's own (not one sent by someone) happens again on return, and now
    // reaches what handled it before; any other signal is sent again (a trap or a refused system
    // call too: those do not happen again).
    const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
    if (fault && info && info->si_code > 0) return;
    raise(sig);
}

#ifdef __EMSCRIPTEN__
// The web build's C library has atexit but no on_exit: the status is noted by exit_now, the one
// way out there (the page ends a main that returns through it too).
int g_exit_status = 0;
void on_process_exit_in_page() {
    on_process_exit(g_exit_status, nullptr);
}
#endif

// Whether sig's default action ends the process (and so would leave the terminal as the program
// had it). The stop signals, SIGCHLD, SIGCONT, SIGURG and SIGWINCH do not; SIGKILL cannot be
// caught; SIGXFSZ is ignored (a write past the file size limit fails and is reported).
bool ends_the_process(int sig) {
    switch (sig) {
        case SIGKILL:
        case SIGSTOP:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGCHLD:
        case SIGCONT:
        case SIGURG:
        case SIGWINCH:
        case SIGXFSZ:
            return false;
        default:
#ifdef __EMSCRIPTEN__
            return sig < 32;  // a page has no real-time signals
#else
            // The C library keeps the first real-time signals for its threads.
            return sig < 32 || sig >= SIGRTMIN;
#endif
    }
}

// The signals that end the process, but for the program's own faults: held back while the
// terminal is being put back or taken up again, so that one way out cannot cut another short.
sigset_t ways_out_mask() {
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
        if (ends_the_process(sig) && !fault) sigaddset(&mask, sig);
    }
    return mask;
}

void on_stop_signal(int);

void catch_stop_signal() noexcept {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    // A way out while stopping or resuming waits until the terminal is in a known state.
    sa.sa_mask = ways_out_mask();
    sigaction(SIGTSTP, &sa, nullptr);
}

// Ctrl+Z: the user's screen and terminal modes while stopped, the program's again after.
void on_stop_signal(int) {
    const int saved_errno = errno;
    Display* display = g_runtime ? g_runtime->display.get() : nullptr;
    if (display) display->suspend();
    terminal_suspend();
    // Stops as the default action does; returns once continued.
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    catch_stop_signal();
    terminal_resume();
    if (display) display->resume();
    errno = saved_errno;
}

}  // namespace

// The runtime's clock and display as the present scheduler sees them.
class RuntimeScreen final : public PresentTarget {
public:
    explicit RuntimeScreen(Runtime& runtime) : r_(runtime) {}
    int64_t program_ns() override { return r_.clock.now_ns(); }
    int64_t real_ns() override { return r_.clock.real_ns(); }
    void sleep_until(int64_t t_ns) override { r_.clock.wait_until(t_ns); }
    void due() override { r_.frame_due(r_.clock.now_ns()); }
    PresentOutcome present() override {
#ifdef __EMSCRIPTEN__
        return PresentOutcome::Unchanged;  // a page presents once a turn of the browser's
#else
        return r_.present_frame(r_.clock.now_ns());
#endif
    }

private:
    Runtime& r_;
};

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
    : settings(settings_from_environment()),
      clock(settings.clock),
      program_name(program_invocation_short_name),
      program_dir(executable_dir()),
      frames_(settings.clock == ClockKind::Real, kVisibleNs) {
    g_runtime = this;
    // Started set-user-ID (kobrel may be installed so, for its ports): the environment belongs to
    // the user who started it, so nothing it names is written with the raised privileges.
    if (getauxval(AT_SECURE) != 0 &&
        (settings.trace_path || !settings.shot_at_ns.empty() || settings.record_path)) {
        error_line("running with raised privileges: QX_TRACE, QX_SHOT_AT and QX_RECORD ignored");
        settings.trace_path.reset();
        settings.shot_at_ns.clear();
        settings.record_path.reset();
    }
    // A trace or a screenshot past the file size limit is a write that fails and is reported,
    // not a signal that ends the program.
    signal(SIGXFSZ, SIG_IGN);
    if (settings.trace_path) {
        std::string error;
        if (!trace.open(*settings.trace_path, error))
            refuse(kExitBadSetting, "QX_TRACE: cannot open %s", error.c_str());
    }
    if (settings.keys) {
        std::string error;
        keyboard.use_script(*parse_key_script(*settings.keys, error));
    }
    choose_display();
    if (!display->delivers_keys()) {
        const bool terminal = isatty(0) != 0;
        // Under a script, a terminal the screen is drawn on is still read (and its keys dropped).
        if (!settings.keys || (terminal && display->shows_frames()))
            keyboard.use_descriptor(0, terminal);
    }
    composer.mode_set(video, clock.now_ns());
    // A line written while the terminal shows the program's screen would be lost in it.
    const bool screen_held =
        display->shows_frames() && !display->delivers_keys() && is_graphics_program(program_name);
    recordings.start(settings, [this, screen_held](const std::string& line) {
        if (screen_held) {
            tell_after_restore(program_name + ": " + line);
        } else {
            error_line("%s", line.c_str());
        }
    });
#ifdef __EMSCRIPTEN__
    std::atexit(on_process_exit_in_page);
#else
    on_exit(on_process_exit, nullptr);
#endif
    // Every signal whose default action ends the program puts the terminal and the serial line
    // back first: the ones a person or a script sends, a closed output pipe, timers and CPU
    // limits, a crash or an abort.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!ends_the_process(sig)) continue;
        if (sigaction(sig, nullptr, &g_previous[sig]) != 0) continue;
        // A signal ignored at start (SIGPIPE by some parents, SIGHUP under nohup) stays ignored.
        if (g_previous[sig].sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal_signal;
        sa.sa_flags = SA_SIGINFO;
        sa.sa_mask = ways_out_mask();
        sigaction(sig, &sa, nullptr);
    }
    // Started with Ctrl+Z ignored (a shell without job control): it stays ignored.
    struct sigaction stop {};
    if (sigaction(SIGTSTP, nullptr, &stop) == 0 && stop.sa_handler != SIG_IGN) catch_stop_signal();
}

void Runtime::choose_display() {
    const bool graphics = is_graphics_program(program_name);
    DisplayContext context{program_name, graphics, &settings, &clock};
    std::string why;
#ifdef __EMSCRIPTEN__
    // In a web page the page is the screen and the keyboard, whatever the program.
    display = display_backend(VideoChoice::Web).make(context, why);
    if (display) return;
    error_line("no page to show the program in (%s); running headless", why.c_str());
    display = display_backend(VideoChoice::None).make(context, why);
#else
    VideoChoice choice = settings.video;
    if (choice == VideoChoice::Auto) {
        const char* x = std::getenv("DISPLAY");
        const char* w = std::getenv("WAYLAND_DISPLAY");
        if (graphics && ((x && *x) || (w && *w)))
            choice = VideoChoice::Sdl;
        else if (isatty(1))
            choice = VideoChoice::Tty;
        else
            choice = VideoChoice::None;
    }
    // The line testers always work in the terminal.
    if (!graphics && choice == VideoChoice::Sdl) choice = VideoChoice::Tty;
    if (choice == VideoChoice::Sdl) {
        display = display_backend(VideoChoice::Sdl).make(context, why);
        if (display) return;
        error_line("no window (%s); using the terminal", why.c_str());
        choice = isatty(1) ? VideoChoice::Tty : VideoChoice::None;
        if (choice == VideoChoice::None)
            error_line("standard output is not a terminal; running headless");
    }
    if (choice == VideoChoice::Tty) {
        display = display_backend(VideoChoice::Tty).make(context, why);
        if (display) return;
        if (settings.video != VideoChoice::Auto || graphics)
            error_line("no terminal display (%s); running headless", why.c_str());
    }
    display = display_backend(VideoChoice::None).make(context, why);
#endif
}

void Runtime::begin_call(bool present) {
    const int64_t now = clock.now_ns();
    if (!video.graphics) composer.text_seen(video, now);
    while (next_shot_ < settings.shot_at_ns.size() && settings.shot_at_ns[next_shot_] <= now) {
        ++next_shot_;
        screenshot();
    }
    if (present) {
        RuntimeScreen screen(*this);
        frames_.at_call(screen, late_ok_ns());
    }
#ifdef __EMSCRIPTEN__
    // A page's thread is the browser's too: a program that goes a frame of real time without a
    // wait that hands it over (the virtual clock, drawing or polling flat out) still gives the
    // browser its turn, and the page its picture and the keys typed, once a frame of real time.
    // On the real clock that time went on computing: program time follows it.
    if (++calls_unchecked_ >= 64) {
        calls_unchecked_ = 0;
        if (clock.real_ns() >= next_real_frame_ns_) {
            if (!clock.is_virtual()) clock.wait_until(clock.real_ns());
            page_turn(false);
        }
    }
#endif
}

int64_t Runtime::late_ok_ns() const {
    // Drawing flat out keeps no time to be late for; at a period speed a frame that found no time
    // at the calls for half a frame goes out anyway.
    return settings.speed_factor > 0 ? kFrameNs / 2 : 0;
}

bool Runtime::scan_frames(int64_t scan_to_ns) {
    const uint64_t before = frames_scanned_;
    composer.scan(video, scan_to_ns);
    return frames_scanned_ != before;
}

void Runtime::scanned(const Frame& frame) {
    ++frames_scanned_;
    recordings.frame(frame.picture, frame.number * kFrameNs);
}

void Runtime::frame_due(int64_t now) {
    scan_frames(now);
    poll_display();
    // Typed keys are read as they come, so that a lone Esc is told from the start of a sequence.
    keyboard.read_ahead(now);
}

PresentOutcome Runtime::present_frame(int64_t now, bool screen_as_it_stands) {
    const bool scanned = scan_frames(now);  // frames done since the frame fell due
    if (!display->shows_frames()) return PresentOutcome::Unchanged;
    // The one decision whether to present: the display's last picture known and the offered
    // one looking the same are not.
    const Frame* frame = composer.newest();
    const bool as_it_stands = screen_as_it_stands && !scanned;
    if (!as_it_stands && !frame) return PresentOutcome::Unchanged;
    const bool same = as_it_stands ? shown_.unchanged(composer.edits(), video, now)
                                   : shown_.unchanged(*frame, now);
    if (!display->wants_frame() && same) return PresentOutcome::Unchanged;
    display->present(as_it_stands ? video : frame->picture);
    // Its output still busy: offered again at the next frame, whether or not the screen changes.
    if (display->wants_frame()) {
        shown_.forget();
        return PresentOutcome::Refused;
    }
    if (as_it_stands)
        shown_.shown(composer.edits(), video, now);
    else
        shown_.shown(*frame, now);
    return PresentOutcome::Shown;
}

void Runtime::poll_display() {
    Polled polled = display->poll();
    keyboard.take(polled.keys);
    handle(polled.requests);
}

void Runtime::handle(const HostRequests& requests) {
    if (requests.quit) exit_now(kExitOk);
    if (requests.screenshot) screenshot();
    if (requests.record) toggle_recording();
    if (requests.speed_steps != 0 && settings.speed_factor > 0) {
        double f = settings.speed_factor * std::pow(2.0, requests.speed_steps);
        settings.speed_factor = std::clamp(f, kMinSpeedFactor, kMaxSpeedFactor);
    }
}

bool Runtime::frames_needed() const {
    return display->shows_frames() || display->delivers_keys() || recordings.active() ||
           keyboard.reads_terminal();
}

void Runtime::wait_until(int64_t t_ns) {
    RuntimeScreen screen(*this);
#ifdef __EMSCRIPTEN__
    if (!clock.is_virtual()) {
        wait_in_page(t_ns);
        return;
    }
#endif
    if (!clock.is_virtual()) {
        // A pause that no frame needs waking for is one sleep to its deadline; the frames
        // scanned out by its start are taken first, so that the composer lets go of what they
        // showed.
        if (frames_needed())
            frames_.wait_until(screen, t_ns);
        else
            scan_frames(clock.now_ns());
    } else {
        // The frames that fall in the wait show the screen as it stands during it.
        clock.wait_until(t_ns);
        frames_.at_call(screen, 0);
    }
    clock.wait_until(t_ns);
}

long Runtime::draw(const DrawOp& op) {
    const int64_t t0 = clock.now_ns();
    const double speed = settings.speed_factor;
    long pixels = 0;
    if (speed <= 0) {
        pixels = composer.draw(video, op, t0, t0);  // drawing costs nothing
    } else {
        // Its cost follows from its pixels, and when each reaches the screen from its cost.
        pixels = draw_op_pixels(video.width, video.height, op);
        const int64_t cost = drawing_cost_ns(pixels, speed);
        composer.draw(video, op, t0, t0 + cost, pixels);
        clock.charge(cost);
    }
    // Never more than a frame ahead of real time: then the drawing takes its time for real.
    if (clock.ahead_ns() > kFrameNs) wait_until(clock.now_ns());
    return pixels;
}

void Runtime::mode_set() {
    composer.mode_set(video, clock.now_ns());
}

void Runtime::setting_mode(bool graphics) {
    const int64_t cost = mode_set_cost_ns(graphics, settings.speed_factor);
    if (cost > 0) wait_until(clock.now_ns() + cost);
}

void Runtime::charge_state_call() {
    charge_work(state_call_cost_ns(settings.speed_factor));
}

void Runtime::charge_plotted_point() {
    charge_work(plotted_point_cost_ns(settings.speed_factor));
}

void Runtime::charge_work(int64_t cost_ns) {
    clock.charge(cost_ns);
    if (clock.ahead_ns() > kFrameNs) wait_until(clock.now_ns());
}

void Runtime::pump_input() {
    keyboard.feed(clock.now_ns());
    if (display->delivers_keys()) poll_display();
}

uint8_t Runtime::wait_key() {
    std::fflush(stdout);
    for (;;) {
        pump_input();
        if (!keyboard.empty()) return keyboard.pop();
        // A key already on its way (the script's next, or one read ahead from standard input)
        // comes at a time of its own: a pause to it.
        if (auto next = keyboard.next_key_time()) {
            wait_until(*next);
            continue;
        }
        if (no_key_can_come()) end_without_keys();
        // A key from outside comes in real time: program time is real time while waiting for it.
        clock.catch_up();
#ifdef __EMSCRIPTEN__
        page_turn(true);  // back at the next frame to show, or at once when a key is pressed
        clock.catch_up();
#else
        RuntimeScreen screen(*this);
        frames_.at_call(screen, 0);  // nothing to be late for while waiting for a key
        const int64_t wait_ns = std::max<int64_t>(frames_.due_ns() - clock.now_ns(), 1'000'000);
        // A shown screen keeps getting its frames while the program waits.
        if (keyboard.reads_descriptor())
            keyboard.wait(display->shows_frames() ? wait_ns : -1);
        else
            display->wait(wait_ns);
        clock.catch_up();
#endif
    }
}

bool Runtime::no_key_can_come() const {
    if (!keyboard.empty()) return false;
    return keyboard.exhausted() ||
           (!keyboard.scripted() && !keyboard.reads_descriptor() && !display->delivers_keys());
}

void Runtime::end_without_keys() {
    restore();
    error_line("waiting for a key, but %s", keyboard.scripted()
                                                ? "the key script (QX_KEYS) has no more keys"
                                                : "standard input has ended");
    exit_now(kExitNoMoreKeys);
}

void Runtime::poll_found_no_key() {
    if (!no_key_can_come()) {
        no_keys_since_ns_ = -1;
        return;
    }
    const int64_t now = clock.now_ns();
    if (no_keys_since_ns_ < 0)
        no_keys_since_ns_ = now;
    else if (now - no_keys_since_ns_ >= kNoKeysPollLimitNs)
        end_without_keys();
}

std::string Runtime::screenshot() {
    // This run's numbers count up; in a folder, past any screenshot already there too.
    int number = shot_number_ + 1;
    std::string error;
    std::string file = display->keep_screenshot(video, number);
    if (file.empty())
        file = write_screenshot(video, settings.shot_dir, program_name, number, error);
    if (!file.empty()) shot_number_ = number;
    if (file.empty()) {
        error_line("screenshot: %s", error.c_str());
        return {};
    }
    trace.event(clock.now_ns(), "shot %s", file.c_str());
    return file;
}

void Runtime::toggle_recording() {
    bool started = false;
    const int64_t now = clock.now_ns();
    const std::string file = recordings.toggle(settings.shot_dir, program_name, now, started);
    if (!file.empty()) trace.event(now, started ? "record %s" : "record-end %s", file.c_str());
}

void Runtime::restore() {
    if (recordings.active()) {
        // The recordings end with the frame the beam was scanning: it shows how the run left the
        // screen (a run shorter than one frame has that one alone).
        const int64_t now = clock.now_ns();
        composer.finish(video, now);
        recordings.end(now);
    }
    if (display) display->restore();
    // The terminal's raw mode and the serial lines, newest saved first (a line lets its queued
    // bytes leave first); then the keyboard knows its terminal is back.
    put_back_device_settings(SerialLine::Drain::Wait);
    keyboard.restore();
    for (const std::string& line : after_restore_)
        std::fprintf(stderr, "%s\n", line.c_str());
    after_restore_.clear();
}

void Runtime::tell_after_restore(std::string line) {
    after_restore_.push_back(std::move(line));
}

void Runtime::exit_now(int status) {
    std::fflush(stdout);
#ifdef __EMSCRIPTEN__
    // The page's runtime skips the exit handlers while a call it made is still under way (main,
    // when the program ends from inside it), unless told to end for good.
    g_exit_status = status;
    emscripten_force_exit(status);
#endif
    std::exit(status);
}

}  // namespace qx
