// The window backend's events, read on the presenter's thread.
#include "platform/display/sdl/sdl_events.h"

#include <utility>

#include "platform/display/sdl/sdl_keys.h"

namespace qx {
namespace {

// Acts on a hotkey: the fullscreen toggle at once, the rest as requests for the runtime.
void act_on(Hotkey key, SDL_Window* window, HostRequests& requests, EventOutcome& outcome) {
    switch (key) {
        case Hotkey::Fullscreen: {
            // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this test
            // also recognises the desktop mode set below.
            const bool full = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
            SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
            SDL_ShowCursor(full ? SDL_ENABLE : SDL_DISABLE);
            outcome.redraw = true;
            break;
        }
        case Hotkey::Screenshot:
            requests.screenshot = true;
            break;
        case Hotkey::Record:
            requests.record = true;
            break;
        case Hotkey::Slower:
            // Steps add up until the program polls: two presses of Slower and one of Faster leave
            // -1.
            --requests.speed_steps;
            break;
        case Hotkey::Faster:
            ++requests.speed_steps;
            break;
        case Hotkey::None:
            break;
    }
}

}  // namespace

// Runs with the presenter's shared mutex held. The caller compares keys and requests before and
// after to decide whether to wake the program's thread, so changes are made in place.
EventOutcome SdlEvents::handle(const SDL_Event& event, SDL_Window* window,
                               std::deque<uint8_t>& keys, HostRequests& requests) {
    EventOutcome outcome;
    switch (event.type) {
        case SDL_QUIT:
            requests.quit = true;
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
                case SDL_WINDOWEVENT_CLOSE:
                    requests.quit = true;
                    break;
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED:
                // SDL sends this for sizes set by the program as well as by the user, unlike
                // SDL_WINDOWEVENT_RESIZED.
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    outcome.redraw = true;
                    break;
                default:
                    break;
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            outcome.redraw = true;
            outcome.lost_pixels = true;
            break;
        case SDL_KEYDOWN: {
            const KeyBytes k = map_sdl_key(event.key.keysym.sym, event.key.keysym.mod);
            // Assigned at every press, not just set, so a mark whose text never came cannot
            // swallow the text of a later key.
            suppress_text_ = k.count > 0 || k.host != Hotkey::None;
            if (k.host != Hotkey::None) {
                // A held hotkey acts once, yet its repeats still leave here and put no bytes in
                // keys.
                if (!event.key.repeat) act_on(k.host, window, requests, outcome);
                break;
            }
            keys.insert(keys.end(), k.bytes.begin(), k.bytes.begin() + k.count);
            break;
        }
        case SDL_TEXTINPUT:
            // Taking the mark clears it: if a press of "a" gave its byte, the "a" that follows as
            // text is dropped, but further text before the next press is typed.
            if (std::exchange(suppress_text_, false)) break;
            // One event may carry several characters; those without a CP437 byte are left out by
            // the conversion.
            for (uint8_t b : sdl_text_to_cp437(event.text.text))
                keys.push_back(b);
            break;
        default:
            break;
    }
    return outcome;
}

}  // namespace qx
