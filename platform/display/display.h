// How the machine's screen and keyboard reach a person: one interface, one backend per file,
// chosen once at start-up.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/core/clock.h"
#include "platform/core/settings.h"
#include "platform/core/video.h"

namespace qx {

// What the person asked of the host, not of the program (hotkeys, closing the window).
struct HostRequests {
    bool quit = false;        // the window was closed: end at once
    bool screenshot = false;  // take a screenshot now
    int speed_steps = 0;      // +1 faster, -1 slower, per press
};

class Display {
public:
    virtual ~Display() = default;
    virtual const char* name() const = 0;
    // Shows the screen as it is now.
    virtual void present(const VideoState& video) = 0;
    // Moves keys typed since the last call into keys (DOS key bytes) and reports host requests.
    virtual HostRequests poll(std::deque<uint8_t>& keys) = 0;
    // Waits up to timeout_ns of real time for input.
    virtual void wait(int64_t timeout_ns) = 0;
    // Whether this backend delivers keys at all.
    virtual bool has_keyboard() const = 0;
    // Puts the screen and the terminal back as they were before start-up. Safe to call twice.
    virtual void restore() = 0;
    // The part of restore that is safe in a signal handler.
    virtual void emergency_restore() noexcept {}
    // The program is being stopped (Ctrl+Z): the screen as the user had it until resume, which
    // brings the program's screen back, drawn whole at the next present. Both run in a signal
    // handler, so both are async-signal-safe.
    virtual void suspend() noexcept {}
    virtual void resume() noexcept {}
    // The program cleared the text screen (clrscr): a terminal showing program output clears too.
    virtual void text_cleared() {}
};

struct DisplayContext {
    std::string program_name;
    bool graphics_program = false;  // velaro, tirsen: may open a window
    const Settings* settings = nullptr;
    Clock* clock = nullptr;  // program time, for backends that pace their own output
};

std::unique_ptr<Display> make_display_none();
// Each returns nothing and says why when it cannot run here.
std::unique_ptr<Display> make_display_tty(const DisplayContext& context, std::string& why);
std::unique_ptr<Display> make_display_sdl(const DisplayContext& context, std::string& why);

}  // namespace qx
