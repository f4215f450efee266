// What the window sets in its process's environment before SDL starts, for the libraries under
// SDL that read nothing else: so that a desktop without a session bus gets none launched for it,
// and so that X's table of compose sequences is read from the per-user cache X keeps for it
// rather than parsed anew at every window. Nothing a user has set is changed.
#pragma once

#include <functional>
#include <string>

namespace qx {

// The address given to D-Bus where no session bus can be found: an explicit address, so that
// nothing is launched, which refuses a connection at once (it is no socket).
inline constexpr const char* kNoSessionBus = "unix:path=/dev/null";

// What is set; an empty field leaves its variable as it is.
struct WindowEnvironment {
    std::string session_bus;    // DBUS_SESSION_BUS_ADDRESS
    std::string compose_cache;  // XCOMPOSECACHE: a folder, to be made (0700) before it is named
};

// What the decision looks at: the environment (nullptr for a variable not set), whether the
// process runs as root, and whether a path is a socket or is there at all.
struct EnvironmentFacts {
    std::function<const char*(const char*)> variable;
    bool root = false;
    std::function<bool(const std::string&)> is_socket;
    std::function<bool(const std::string&)> exists;
};

// The session bus: left alone when its address is set or a bus listens where D-Bus looks
// without one ($XDG_RUNTIME_DIR/bus), else kNoSessionBus, since D-Bus would otherwise start a
// bus daemon of its own for the window (an X server's, outliving qx). The compose cache:
// ${XDG_CACHE_HOME:-$HOME/.cache}/qx/compose, unless XCOMPOSECACHE is set, X's own per-user
// cache folder ($HOME/.compose-cache) is there, there is no home, or the process runs as root
// (X keeps no cache for root).
WindowEnvironment window_environment(const EnvironmentFacts& facts);

// Decides with this process's facts and sets what was decided; a compose cache folder that
// cannot be made is not named. Called before SDL starts, on the program's thread.
void prepare_window_environment();

}  // namespace qx
