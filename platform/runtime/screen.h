// The machine's screen as a person sees it: the display chosen down the table of backends, the
// composer that scans the frames the monitor shows, and the presents, which the present scheduler
// times and the shown screen spares when the display shows the frame already. A drawing call
// reaches the composer, the composer's frames come here (and go on to the recordings), and the one
// due is presented on the display.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/frame_composer.h"
#include "platform/core/settings.h"
#include "platform/core/video.h"
#include "platform/display/display.h"
#include "platform/runtime/keyboard.h"
#include "platform/runtime/present_scheduler.h"
#include "platform/runtime/recordings.h"
#include "platform/runtime/scanned_frames.h"
#include "platform/runtime/shown_screen.h"

namespace qx {

class Screen final : private FrameSink, private PresentTarget {
public:
    // What a frame falling due at now_ns makes the runtime do besides presenting: scan the frames
    // done by then and read the display's events and the typed keys.
    using Due = std::function<void(int64_t now_ns)>;

    // The screen of video, on program time clock, paced by settings (the clock, the speed); every
    // frame scanned goes to recordings, and keyboard says whether a terminal's keys are read.
    Screen(const Settings& settings, Clock& clock, VideoState& video, const Keyboard& keyboard,
           Recordings& recordings);

    // Opens the display: the backend asked for, else the first that suits down the table; the
    // headless one, last, always opens. Each one that fails is told in a line.
    void choose_display(const std::string& program_name);
    void on_due(Due due) { due_ = std::move(due); }
    Display& display() { return *display_; }
    const Display& display() const { return *display_; }
    // The display, or null before one is chosen (for the signal handlers).
    Display* display_if_chosen() { return display_.get(); }

    // The composer, which draws each call on the frame buffer and scans the frames from it.
    FrameComposer& composer() { return composer_; }
    // Whether frames are composed: frames_read() when last looked at.
    bool composing() const { return composing_; }
    // Looks again at whether anything reads the frames (a recording started or stopped); a reader
    // come while nothing was composed has the frame being scanned start again in the screen as it
    // stands.
    void compose_from_now();
    // The frames scanned out by scan_to_ns go to the recordings and wait for their present; true
    // when one was.
    bool scan_frames(int64_t scan_to_ns);

    // A platform call: the frames due are presented when the call leaves time for it; a frame due
    // for late_ok_ns or more goes out anyway.
    void present_at_call(int64_t late_ok_ns);
    // Program time moves to t_ns: the frames that fall in the wait are presented (on the real
    // clock, woken for when anything needs them), and the wait ends at t_ns.
    void wait_until(int64_t t_ns);
    // When the next frame falls due, in program time.
    int64_t due_ns() const { return frames_.due_ns(); }
    // Shows the newest frame scanned out by screen_ns (or, screen_as_it_stands, the screen itself
    // when no frame was scanned out just now), unless the display shows it already; now is
    // program time, which screen_ns never passes.
    PresentOutcome present_frame(int64_t now, int64_t screen_ns, bool screen_as_it_stands = false);

private:
    // Whether anything reads the frames the composer scans: a display that shows them, or a
    // recording. Screenshots take the frame buffer and the text screen as a call finds them, and
    // traces the calls, so with neither reader no frame is composed: drawing goes straight to the
    // frame buffer, which every platform call then finds as it would have found it.
    bool frames_read() const { return display_->shows_frames() || recordings_.active(); }
    // Whether anything needs the frames woken for as they fall due inside a pause: a screen
    // shown, a recording, a window's events, or a terminal's keys (a lone Esc is told from the
    // start of a sequence as the keys come). Headless, a pause is one sleep.
    bool frames_needed() const;
    // The newest frame scanned out by screen_ns, or null.
    const Frame* frame_at(int64_t screen_ns);

    // The composer's sink: every frame scanned out goes to the recordings, in order (drawing calls
    // scan the frames their time passes over, scan_frames those of the time between the calls).
    void scanned(const Frame& frame) override;
    // Nothing records: of frames that look the same only the newest is needed.
    bool every_frame() const override { return recordings_.active(); }

    // The present scheduler's target: program time, real time and the presents.
    int64_t program_ns() override { return clock_.now_ns(); }
    int64_t real_ns() override { return clock_.real_ns(); }
    void sleep_until(int64_t t_ns) override { clock_.wait_until(t_ns); }
    void due() override { due_(clock_.now_ns()); }
    // Whether no frame can look other than the one the display shows, nor need looking at, until
    // the program's next call.
    bool still() override;
    PresentOutcome present(int64_t screen_ns) override;

    const Settings& settings_;
    Clock& clock_;
    VideoState& video_;
    const Keyboard& keyboard_;
    Recordings& recordings_;
    std::unique_ptr<Display> display_;
    FrameComposer composer_{*this};  // what the monitor shows; the frames it scans come here
    bool composing_ = true;
    Due due_;
    PresentScheduler frames_;
    ScannedFrames scanned_;  // frames scanned out on the real clock, waiting for their time
    ShownScreen shown_;
    uint64_t frames_scanned_ = 0;
};

}  // namespace qx
