// The runtime's ways out: the end of the process (main returning, exit, a closed window, no more
// keys), the signals that end it, Ctrl+Z and the resume after it, and the restore every one of
// them makes: the recordings ended, the screen and the terminal the user's again, the serial
// lines as they were, no screenshot left half made.
#include <signal.h>
#include <unistd.h>
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/core/error_line.h"
#include "platform/core/exit_status.h"
#include "platform/hw/serial.h"
#include "platform/hw/terminal_mode.h"
#include "platform/output/atomic_file.h"
#include "platform/output/gif_record.h"
#include "platform/runtime/runtime.h"

namespace qx {

// What the handlers below reach of the runtime.
struct WaysOut {
    // The process ends with status: the screen as the program left it where it stays in view,
    // everything put back, and the trace's last line.
    static void at_exit(Runtime& r, int status) {
        if (Display* display = r.screen_.display_if_chosen()) display->show_last_frame(r.video_);
        r.restore();
        r.trace_.event(r.clock_.now_ns(), "exit %d", status);
    }
    static Display* display(Runtime* r) { return r ? r->screen_.display_if_chosen() : nullptr; }
};

namespace {

Runtime* g_runtime = nullptr;  // for the exit and signal handlers
volatile sig_atomic_t g_restored = 0;

void on_process_exit(int status, void*) {
    if (!g_runtime) return;
    std::fflush(stdout);
    WaysOut::at_exit(*g_runtime, status);
}

// What each fatal signal did before qx took it over (the default, or a sanitizer's handler).
struct sigaction g_previous[NSIG] = {};

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    if (!g_restored) {
        g_restored = 1;
        if (Display* display = WaysOut::display(g_runtime)) display->emergency_restore();
        // The terminal's raw mode and the serial lines, newest saved first.
        put_back_device_settings(SerialLine::Drain::Drop);
        gif_recordings_emergency_end();
        // A screenshot being written: its hidden file and the part of its set already made.
        remove_unfinished_files();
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
    Display* display = WaysOut::display(g_runtime);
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

void Runtime::install_ways_out() {
    g_runtime = this;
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

void Runtime::end_without_keys() {
    restore();
    error_line("waiting for a key, but %s", keyboard_.scripted()
                                                ? "the key script (QX_KEYS) has no more keys"
                                                : "standard input has ended");
    exit_now(kExitNoMoreKeys);
}

void Runtime::restore() {
    finish_recordings();
    if (Display* display = screen_.display_if_chosen()) display->restore();
    // The terminal's raw mode and the serial lines, newest saved first (a line lets its queued
    // bytes leave first); then the keyboard knows its terminal is back.
    put_back_device_settings(SerialLine::Drain::Wait);
    keyboard_.restore();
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
