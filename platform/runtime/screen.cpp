#include "platform/runtime/screen.h"

#include <span>
#include <utility>

#include "platform/core/error_line.h"
#include "platform/core/program_kind.h"

namespace qx {

Screen::Screen(const Settings& settings, Clock& clock, VideoState& video, const Keyboard& keyboard,
               Recordings& recordings)
    : settings_(settings),
      clock_(clock),
      video_(video),
      keyboard_(keyboard),
      recordings_(recordings),
      frames_(settings.clock == ClockKind::Real, kVisibleNs) {}

void Screen::choose_display(const std::string& program_name) {
    const bool graphics = graphics_program;
    const DisplayContext context{program_name, graphics, &settings_, &clock_};
#ifdef __EMSCRIPTEN__
    // In a web page the page is the screen and the keyboard, whatever the program.
    const VideoChoice asked = VideoChoice::Web;
#else
    const VideoChoice asked = settings_.video;
#endif
    const std::span<const DisplayBackend> backends = display_backends();
    const auto may_have = [graphics](const DisplayBackend& backend) {
        return graphics || !backend.graphics_only;
    };
    // The backend asked for, else the first that suits here; a line program never opens a window
    // (it always works in the terminal).
    size_t first = 0;
    while (first + 1 < backends.size() &&
           (asked == VideoChoice::Auto ? !(may_have(backends[first]) && backends[first].suits())
                                       : backends[first].choice != asked))
        ++first;
    while (first + 1 < backends.size() && !may_have(backends[first]))
        ++first;
    // A line program that finds no terminal of its own accord says nothing: it runs headless.
    const bool tell = asked != VideoChoice::Auto || graphics;
    // Down the table from there: the headless backend, last, always opens.
    bool failed = false;
    for (size_t i = first; i < backends.size(); ++i) {
        const DisplayBackend& backend = backends[i];
        const char* next = i + 1 < backends.size() ? backends[i + 1].taking_over : "";
        if (i != first && !(may_have(backend) && backend.suits())) {
            if (failed && backend.unsuited) error_line("%s; %s", backend.unsuited, next);
            continue;
        }
        std::string why;
        display_ = backend.make(context, why);
        if (display_) return;
        failed = true;
        if (tell) error_line("%s (%s); %s", backend.missing, why.c_str(), next);
    }
}

void Screen::compose_from_now() {
    const bool read = frames_read();
    if (read && !composing_) composer_.resume(video_, clock_.now_ns());
    composing_ = read;
}

bool Screen::scan_frames(int64_t scan_to_ns) {
    if (!composing_) return false;
    const uint64_t before = frames_scanned_;
    composer_.scan(video_, scan_to_ns);
    return frames_scanned_ != before;
}

void Screen::scanned(const Frame& frame) {
    ++frames_scanned_;
    recordings_.add_frame(frame.picture, frame.number * kFrameNs);
    // On the real clock a frame scanned out ahead of real time waits for it; on the virtual
    // clock every frame is due as soon as it is scanned out.
    if (!clock_.is_virtual() && display_->shows_frames()) scanned_.add(frame);
}

const Frame* Screen::frame_at(int64_t screen_ns) {
    if (clock_.is_virtual()) return composer_.newest();
    return scanned_.at(screen_ns);
}

void Screen::present_at_call(int64_t late_ok_ns) {
    frames_.present_at_call(*this, late_ok_ns);
}

void Screen::wait_until(int64_t t_ns) {
    if (!clock_.is_virtual()) {
        // A pause that no frame needs waking for is one sleep to its deadline; the frames
        // scanned out by its start are taken first, so that the composer lets go of what they
        // showed.
        if (frames_needed())
            frames_.wait_until(*this, t_ns);
        else
            scan_frames(clock_.now_ns());
    } else {
        // The frames that fall in the wait show the screen as it stands during it.
        clock_.wait_until(t_ns);
        frames_.present_at_call(*this, 0);
    }
    clock_.wait_until(t_ns);
}

PresentOutcome Screen::present(int64_t screen_ns) {
#ifdef __EMSCRIPTEN__
    (void)screen_ns;
    return PresentOutcome::Unchanged;  // a page presents once a turn of the browser's
#else
    return present_frame(clock_.now_ns(), screen_ns);
#endif
}

PresentOutcome Screen::present_frame(int64_t now, int64_t screen_ns, bool screen_as_it_stands) {
    const bool scanned = scan_frames(now);  // frames done since the frame fell due
    if (!display_->shows_frames()) return PresentOutcome::Unchanged;
    // The one decision whether to present: the display's last picture known and the offered
    // one looking the same are not.
    const Frame* frame = frame_at(screen_ns);
    const bool as_it_stands = screen_as_it_stands && !scanned;
    if (!as_it_stands && !frame) return PresentOutcome::Unchanged;
    const bool same = as_it_stands ? shown_.unchanged(composer_.edits(), video_, now)
                                   : shown_.unchanged(*frame, now);
    if (!display_->wants_frame() && same) return PresentOutcome::Unchanged;
    display_->present(as_it_stands ? video_ : frame->picture);
    // Its output still busy: offered again at the next frame, whether or not the screen changes.
    if (display_->wants_frame()) {
        shown_.forget();
        return PresentOutcome::Refused;
    }
    if (as_it_stands)
        shown_.note_shown(composer_.edits(), video_, now);
    else
        shown_.note_shown(*frame, now);
    return PresentOutcome::Shown;
}

bool Screen::frames_needed() const {
    return display_->shows_frames() || display_->delivers_keys() || recordings_.active() ||
           keyboard_.reads_terminal();
}

bool Screen::still() {
    // A window's events and typed keys wait for the program's next call; a terminal's keys are
    // read as they come (a lone Esc is told from the start of a sequence), and a recording takes
    // every frame.
    const int64_t now = clock_.now_ns();
    const Frame* frame = composer_.newest();
    return frame && frame->blinking == 0 && composer_.settled(video_) &&
           (clock_.is_virtual() || scanned_.size() <= 1) && shown_.unchanged(*frame, now) &&
           !display_->wants_frame() && !recordings_.active() && !keyboard_.reads_terminal();
}

}  // namespace qx
