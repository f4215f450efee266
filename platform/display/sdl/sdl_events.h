// The window backend's events: key presses and typed text as DOS key bytes, the hotkeys and the
// window's own events as host requests, and what the window must draw again.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/display/display.h"
#include "platform/display/sdl/sdl_library.h"

namespace qx {

// What an event asks of the presenter besides its keys and requests.
struct EventOutcome {
    bool redraw = false;       // show the last screen again
    bool lost_pixels = false;  // the renderer lost what it drew: clear it whole
};

class SdlEvents {
public:
    // Reads event: the key bytes it gives go to keys, what it asks of the host to requests.
    // window is the one the fullscreen hotkey acts on.
    EventOutcome handle(const SDL_Event& event, SDL_Window* window, std::deque<uint8_t>& keys,
                        HostRequests& requests);

private:
    // A press that gave its bytes here: the text input that follows it (before the next press)
    // must not give its character again.
    bool suppress_text_ = false;
};

}  // namespace qx
