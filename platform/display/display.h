// How the machine's screen and keyboard reach a person: one interface, one folder per backend,
// chosen once at start-up from the table of backends.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/settings.h"
#include "platform/core/video.h"

namespace qx {

// What the person asked of the host, not of the program (hotkeys, closing the window).
struct HostRequests {
    bool quit = false;        // the window was closed: end at once
    bool screenshot = false;  // take a screenshot now
    bool record = false;      // start or stop a recording
    int speed_steps = 0;      // +1 faster, -1 slower, per press
};

// What a backend read of the terminal's input before the keyboard reads it (keys typed while the
// terminal was asked a question at start), its bytes as they came, and whether the terminal's
// answers may still come (late, to be told from keys).
struct TypedInput {
    std::string bytes;
    bool answers_to_come = false;
};

// What one poll read: the keys typed since the last poll (DOS key bytes) and the host requests.
struct Polled {
    std::vector<uint8_t> keys;
    HostRequests requests;
};

class Display {
public:
    virtual ~Display() = default;
    // Shows the screen as it is now. The runtime offers a frame only when the screen changed
    // since the last one it gave, or when wants_frame says so. Frames are skipped between
    // presents, so a backend finds what changed by comparing the screen with what it last
    // showed itself (as the recorder compares with the frame it last wrote); a frame carries no
    // account of what changed.
    virtual void present(const VideoState& video) = 0;
    // True when this display needs a frame even though the screen has not changed: its output
    // is still busy with one before, or it lost what it showed (a resize).
    virtual bool wants_frame() const { return false; }
    // Returns what was typed and asked since the last call.
    virtual Polled poll() { return {}; }
    // Waits up to timeout_ns of real time for input to poll.
    virtual void wait(int64_t timeout_ns) { (void)timeout_ns; }
    // Whether keys come from this backend (a window); otherwise the keyboard reads standard input.
    virtual bool delivers_keys() const { return false; }
    // Whether the screen is shown at all, so that frames must keep coming while a key is awaited.
    virtual bool shows_frames() const { return true; }
    // Puts the screen back as it was before start-up. Safe to call twice.
    virtual void restore() = 0;
    // The part of restore that is safe in a signal handler.
    virtual void emergency_restore() noexcept {}
    // The program is being stopped (Ctrl+Z): the screen as the user had it until resume, which
    // brings the program's screen back, drawn whole at the next present. Both run in a signal
    // handler, so both are async-signal-safe.
    virtual void suspend() noexcept {}
    virtual void resume() noexcept {}
    // What the backend read of the terminal's input before the keyboard reads it; taken once.
    virtual TypedInput take_typed_input() { return {}; }
    // The program cleared the text screen (clrscr): a terminal showing program output clears too.
    virtual void text_cleared() {}
    // For a backend whose screen stays in view after the program (a web page's canvas): shows the
    // screen as the program left it. Called once, as the program ends.
    virtual void show_last_frame(const VideoState&) {}
    // For a backend with no files of its own (a web page): keeps screenshot number `number` itself
    // and returns the name it goes by. "" (the default) has it written to files instead.
    virtual std::string keep_screenshot(const VideoState&, int /*number*/) { return {}; }
};

struct DisplayContext {
    std::string program_name;
    bool graphics_program = false;  // the program said so at start-up: may open a window
    const Settings* settings = nullptr;
    Clock* clock = nullptr;  // program time, for backends that pace their own output
};

// A backend's constructor: the display, or nothing with why it cannot run here.
using MakeDisplay = std::unique_ptr<Display> (*)(const DisplayContext& context, std::string& why);

struct DisplayBackend {
    VideoChoice choice;
    const char* name;  // video_choice_name(choice): as QX_VIDEO names it
    MakeDisplay make;
    bool graphics_only;  // a line program writes to its terminal and never has it
    // Whether it is worth trying here when nobody asked for it (the automatic choice, or after
    // the one before failed).
    bool (*suits)();
    const char* missing;      // what its failure is called in the line that tells it
    const char* taking_over;  // what that line says when it takes over from the one before
    const char* unsuited;     // why it is passed over after a failure, or nullptr: not said
};

// Every backend, in the order the choice falls back along: the window first and the headless
// one, which always opens, last.
std::span<const DisplayBackend> display_backends();
// The backend for choice (never Auto).
const DisplayBackend& display_backend(VideoChoice choice);

// The constructors the table holds, one per backend folder.
std::unique_ptr<Display> make_display_sdl(const DisplayContext& context, std::string& why);
std::unique_ptr<Display> make_display_tty(const DisplayContext& context, std::string& why);
std::unique_ptr<Display> make_display_none(const DisplayContext& context, std::string& why);
// The web page, in the web build only, where the table holds it alone besides the headless one.
std::unique_ptr<Display> make_display_web(const DisplayContext& context, std::string& why);

}  // namespace qx
