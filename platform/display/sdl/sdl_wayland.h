// What the window asks a Wayland display before SDL is handed it: whether the compositor offers a
// seat. SDL's Wayland driver faults inside SDL_Init on a display with none (a headless
// compositor), ending the program with nothing said; such a display is passed over instead.
#pragma once

#include <string>

namespace qx {

enum class WaylandSeat {
    Offered,     // the compositor's globals name a wl_seat
    None,        // it listed its globals and no seat among them
    NoAnswer,    // it took the connection and did not list them in time
    Unreachable  // nothing to connect to: left to SDL, which says so itself
};

// The socket WAYLAND_DISPLAY names (absolute, or under XDG_RUNTIME_DIR); "" when it names none.
std::string wayland_socket_path(const char* wayland_display, const char* runtime_dir);

// Connects to the compositor at socket_path and reads its list of globals, over the wire itself
// (no library loaded), waiting no longer than timeout_ms in all.
WaylandSeat wayland_seat(const std::string& socket_path, int timeout_ms);

}  // namespace qx
