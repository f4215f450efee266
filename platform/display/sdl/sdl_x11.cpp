#include "platform/display/sdl/sdl_x11.h"

#include <SDL_syswm.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "platform/display/sdl/sdl_library.h"

#if defined(QX_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#define QX_SDL_ON_X11 1
#endif

namespace qx {

#ifdef QX_SDL_ON_X11
namespace {

// Xlib is not linked either: SDL brought it in with itself. The few functions called here, and
// SDL's one that speaks of X, are found by hand the first time they are wanted.
// NOLINTBEGIN(bugprone-macro-parentheses): the arguments of these macros are names declared
// or assigned
#define QX_X11_FUNCTIONS(X) X(XQueryExtension) X(XSetErrorHandler) X(XSetIOErrorHandler)
#define QX_X11_POINTER(name) decltype(&::name) name = nullptr;
QX_X11_FUNCTIONS(QX_X11_POINTER)
QX_X11_POINTER(SDL_GetWindowWMInfo)
#undef QX_X11_POINTER

#define QX_X11_FUNCTION(name) \
    {#name, [](void* address) { name = reinterpret_cast<decltype(&::name)>(address); }},

bool x11_loaded() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        static const LibraryFunction sdl[] = {QX_X11_FUNCTION(SDL_GetWindowWMInfo)};
        static const LibraryFunction x11[] = {QX_X11_FUNCTIONS(QX_X11_FUNCTION)};
        std::string why;
        loaded = load_functions(kSdlLibrary, sdl, why) && load_functions("libX11.so.6", x11, why);
    });
    return loaded;
}

#undef QX_X11_FUNCTION
// NOLINTEND(bugprone-macro-parentheses)

std::atomic<unsigned long> g_window{0};
std::atomic<bool> g_gone{false};
std::atomic<bool> g_lost{false};

::Display* x_display(SDL_Window* window, ::Window* xid = nullptr) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !x11_loaded() || !SDL_GetWindowWMInfo(window, &info) ||
        info.subsystem != SDL_SYSWM_X11)
        return nullptr;
    if (xid) *xid = info.info.x11.window;
    return info.info.x11.display;
}

// Errors come asynchronously, for requests made some time before; the ones about the window
// mean it is gone. Every other error was harmless before and stays so: no X error ends qx.
int on_x_error(::Display*, XErrorEvent* error) {
    const bool about_window = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (about_window && error->resourceid == g_window.load()) g_gone = true;
    return 0;
}

// Xlib ends the process when this returns; the thread that met the lost connection is parked
// instead, and the program ends through the way out a closed window takes.
int on_x_io_error(::Display*) {
    g_lost = true;
    g_gone = true;
    for (;;)
        pause();
}

}  // namespace

int sdl_x11_event_fd(SDL_Window* window) {
    ::Display* display = x_display(window);
    return display ? ConnectionNumber(display) : -1;
}

bool sdl_x11_software_gl_only(SDL_Window* window) {
    ::Display* display = x_display(window);
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    for (const char* direct : {"DRI3", "DRI2", "NV-GLX"})
        if (XQueryExtension(display, direct, &opcode, &event, &error)) return false;
    return true;
}

void sdl_x11_watch(SDL_Window* window) {
    ::Window xid = 0;
    if (!x_display(window, &xid)) return;
    g_window = xid;
    g_gone = false;
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool sdl_x11_window_gone() {
    return g_gone;
}

bool sdl_x11_connection_lost() {
    return g_lost;
}

bool sdl_x11_is_destroyed(const SDL_Event& event) {
    if (event.type != SDL_SYSWMEVENT || !event.syswm.msg ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return false;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type != DestroyNotify || x.xdestroywindow.window != g_window.load()) return false;
    g_gone = true;
    return true;
}

#else

int sdl_x11_event_fd(SDL_Window*) {
    return -1;
}
bool sdl_x11_software_gl_only(SDL_Window*) {
    return false;
}
void sdl_x11_watch(SDL_Window*) {}
bool sdl_x11_window_gone() {
    return false;
}
bool sdl_x11_connection_lost() {
    return false;
}
bool sdl_x11_is_destroyed(const SDL_Event&) {
    return false;
}

#endif

}  // namespace qx
