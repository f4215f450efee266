// Whether the displays SDL is about to connect to answer at all. SDL, and the X and Wayland
// libraries under it, wait for a display's first answer without end: a socket that takes the
// connection and then says nothing (a server that hangs, a stale forward over ssh, something else
// listening at the display's address) would hold the program at its start for ever. So each
// display SDL may try is asked first, over a connection of qx's own, with a bound on the time.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// How long a display has to answer, from connecting to its whole first answer.
inline constexpr int kDisplayAnswerMs = 2000;

// Where an X display name ([protocol/][host]:number[.screen]) has its server listen.
struct XDisplayAddress {
    enum class Kind {
        Unknown,  // a form not probed (a socket path, DECnet, no number): SDL is left to it
        Local,    // this machine's socket for the number (the abstract one, then the file)
        Tcp,      // host, port 6000 + number
    };
    Kind kind = Kind::Unknown;
    std::string host;  // for Tcp: the host as given, without the brackets of an IPv6 address
    int number = 0;
};

XDisplayAddress x_display_address(std::string_view display);

// What became of asking one display.
enum class Reach {
    NotReached,  // no connection (nothing listens, refused, closed at once): SDL says so itself
    Answered,    // its first answer came whole, in its protocol's form
    Silent,      // connected, and no whole answer within the bound
    Garbled,     // it answered, but not in its protocol's form
};

// The X server at address: a connection set-up request without credentials, answered by any
// server with a refusal, an acceptance or a request for credentials.
Reach ask_x_display(const XDisplayAddress& address, int timeout_ms);
// The Wayland compositor at socket path: one round trip (a sync request and its event).
Reach ask_wayland_display(const std::string& path, int timeout_ms);

// Asks each display SDL would try here (DISPLAY, then WAYLAND_DISPLAY, as SDL_VIDEODRIVER lets
// it), the first to answer ending the asking. "" when none was found silent or garbled, else why
// no window can be opened: "the display :5 did not answer within 2 s".
std::string unanswered_display();

}  // namespace qx
