// The one process-wide machine behind the graphics and console services: settings, program time,
// trace, video state, keyboard, the screen and the recordings, built on first use.
//
// Member names, here and in every class of runtime/: a class's data members end in an underscore
// (the fields of a plain struct, all public, are named plainly); a function is named for what it
// does (a verb: draw, present_frame) or for what it answers (key_waiting, due_ns); a function
// through which an object is told that something happened is named for the event (mode_set,
// text_cleared, due), and the one that sets what an event makes happen is on_<event> (on_due).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/draw_op.h"
#include "platform/core/period_pc.h"
#include "platform/core/settings.h"
#include "platform/core/trace.h"
#include "platform/core/video.h"
#include "platform/display/display.h"
#include "platform/runtime/keyboard.h"
#include "platform/runtime/recordings.h"
#include "platform/runtime/screen.h"

namespace qx {

class Runtime final {
public:
    static Runtime& get();

    // What the services read and change of the machine: the screen's state, the settings in
    // force, program time, the trace, the running program's file name and folder.
    VideoState& video_state() { return video_; }
    const Settings& active_settings() const { return settings_; }
    Clock& program_clock() { return clock_; }
    Trace& trace_log() { return trace_; }
    const std::string& program_file_name() const { return program_name_; }
    const std::string& program_folder() const { return program_dir_; }
    // Whether a key waits in the queue.
    bool key_waiting() const { return !keyboard_.empty(); }
    // The program cleared the text screen (clrscr): the display hears of it.
    void text_cleared() { screen_.display().text_cleared(); }

    // The start of every platform call: notes the text screen as the call finds it, takes the
    // screenshots that are due and presents the frames scanned out by now when the time allows
    // (present false: the call is a delay, which presents inside its wait).
    void begin_call(bool present = true);
    int64_t now_ns() { return clock_.now_ns(); }
    // Program time moves to t_ns; a real wait presents the frames that fit in it and reads the
    // window, and ends at t_ns whatever presenting costs.
    void wait_until(int64_t t_ns);
    // Draws op on the frame buffer and charges its cost; its pixels reach the screen over the
    // time charged. Returns the pixels written.
    long draw(const DrawOp& op);
    void charge_state_call();
    // The arithmetic of the point a lineto goes to, done by the program before the call.
    void charge_plotted_point();
    // The card is being set to a mode (graphics or text): waits its time out as in a pause.
    void pause_for_mode_set(bool graphics);
    // The video mode has just been set (initgraph, closegraph): the screen shows it from now on.
    void mode_set();
    // The program asks for keys: moves keys from the script, standard input or the display into
    // the queue.
    void pump_input();
    // Waits for a key; ends the program when none can ever come.
    uint8_t wait_key();
    // A kbhit that found no key waiting. A program that goes on polling for this long of program
    // time after the last key source is used up (the key script done, standard input at its
    // end, no window or terminal to type in) is ended as wait_key ends it: it would poll forever.
    static constexpr int64_t kNoKeysPollLimitNs = 60'000'000'000;
    void poll_found_no_key();
    // Takes a screenshot now; returns the file named in the trace, or "" on failure.
    std::string take_screenshot();
    // Starts a recording into QX_SHOT, or stops the one started so.
    void toggle_recording();
    // Ends the recordings and puts the terminal and the screen back (idempotent), then writes
    // the lines told to tell_after_restore.
    void restore();
    // A line for standard error, written once the terminal and the screen are the user's again
    // (while a display holds the screen it would not be seen).
    void tell_after_restore(std::string line);
    // Ends the program with status: terminal restored, trace closed with "exit <status>".
    [[noreturn]] void exit_now(int status);

private:
    friend struct WaysOut;

    Settings settings_;
    Clock clock_;
    Trace trace_;
    VideoState video_;
    Keyboard keyboard_;
    Recordings recordings_;
    Screen screen_{settings_, clock_, video_, keyboard_, recordings_};
    std::string program_name_;  // the running program's file name
    std::string program_dir_;   // the folder that holds it

    Runtime();
    // Sets up the ways out (ways_out.cpp): the exit handler and the signal handlers.
    void install_ways_out();
    // Ends the recordings with the frame the beam was scanning.
    void finish_recordings();
    // What a frame falling due at now brings, whether or not a frame is presented: scans the
    // frames out to the recordings, reads the display's events and the typed keys.
    void scan_and_read(int64_t now);
    void poll_display();
    void handle(const HostRequests& requests);
    // True when the queue is empty and no key can ever arrive again.
    bool no_key_can_come() const;
    // Ends the program with status 3 and a line saying that no key can come.
    [[noreturn]] void end_without_keys();
    // How long a due frame may wait at platform calls that leave no time for it.
    int64_t late_ok_ns() const;
    // Program time moves on by the period PC's cost_ns, never more than a frame ahead of real time.
    void charge_work(int64_t cost_ns);

    std::vector<std::string> after_restore_;
    int64_t no_keys_since_ns_ = -1;  // program time of the first poll once no key can come
#ifdef __EMSCRIPTEN__
    // The page's pacing (runtime/page_pacing.cpp): on the real clock a wait hands the page's
    // thread to the browser until its next animation frame, a wait whose deadline has passed
    // returns at once, and each turn of the browser's is preceded by one present.
    void wait_in_page(int64_t t_ns);
    // The newest frame due presented, then the browser's turn: until its next animation frame
    // (until_frame; when nothing new was shown, until program time wake_ns, or the next blink of
    // the text screen's cursor, on a timer), or only round its task loop (a program that is late
    // or never waits).
    void page_turn(bool until_frame, int64_t wake_ns = INT64_MAX);
    int calls_unchecked_ = 0;
    int64_t next_real_frame_ns_ = 0;  // real time by which the browser gets its next turn
#endif
};

}  // namespace qx
