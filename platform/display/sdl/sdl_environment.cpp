// What the window sets in the environment before SDL starts (sdl_environment.h says why).
#include "platform/display/sdl/sdl_environment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qx {
namespace {

// Fills in environment variables in two steps. window_environment only reads the facts it is given
// and returns strings; prepare_window_environment collects those facts from the process, makes the
// cache folder and calls setenv. An empty string in the decision leaves its variable untouched,
// and a variable set to an empty value counts as unset.
bool set(const char* value) {
    return value && *value;
}

bool absolute(const char* path) {
    return set(path) && path[0] == '/';
}

// Makes each missing folder of path (an absolute one), private to the user; true when path is a
// folder at the end.
bool make_private_folders(const std::string& path) {
    // For /home/u/.cache this makes /home, /home/u and /home/u/.cache in turn; starting at 1 skips
    // the root, and at == size() stands for the end of the last name.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        if (mkdir(path.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat s {};
    // EEXIST also comes back when a plain file has the name, so only this check proves a folder.
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

}  // namespace

WindowEnvironment window_environment(const EnvironmentFacts& facts) {
    WindowEnvironment decided;
    if (!set(facts.variable("DBUS_SESSION_BUS_ADDRESS"))) {
        const char* runtime = facts.variable("XDG_RUNTIME_DIR");
        // absolute comes first because it rejects null, from which no std::string may be built.
        const bool listening = absolute(runtime) && facts.is_socket(std::string(runtime) + "/bus");
        if (!listening) decided.session_bus = kNoSessionBus;
    }
    const char* home = facts.variable("HOME");
    if (!set(facts.variable("XCOMPOSECACHE")) && !facts.root && absolute(home) &&
        !facts.exists(std::string(home) + "/.compose-cache")) {
        const char* cache = facts.variable("XDG_CACHE_HOME");
        decided.compose_cache =
            (absolute(cache) ? std::string(cache) : std::string(home) + "/.cache") + "/qx/compose";
    }
    return decided;
}

void prepare_window_environment() {
    EnvironmentFacts facts;
    facts.variable = [](const char* name) { return static_cast<const char*>(std::getenv(name)); };
    facts.root = geteuid() == 0;
    facts.is_socket = [](const std::string& path) {
        struct stat s {};
        return stat(path.c_str(), &s) == 0 && S_ISSOCK(s.st_mode);
    };
    facts.exists = [](const std::string& path) {
        struct stat s {};
        // lstat does not follow links, so a dangling link counts as there.
        return lstat(path.c_str(), &s) == 0;
    };
    const WindowEnvironment decided = window_environment(facts);
    if (!decided.session_bus.empty())
        setenv("DBUS_SESSION_BUS_ADDRESS", decided.session_bus.c_str(), 1);
    if (!decided.compose_cache.empty() && make_private_folders(decided.compose_cache))
        setenv("XCOMPOSECACHE", decided.compose_cache.c_str(), 1);
}

}  // namespace qx
