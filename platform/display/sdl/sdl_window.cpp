// The window backend's window and renderer set-up: SDL's video driver (X, Wayland, or the
// console's own screen through KMS/DRM), the first window's size, and the renderer chosen by what
// the video driver and the machine can do (a window surface of the driver's own, a GPU device this
// user may open, direct rendering on the X server).
#include "platform/display/sdl/sdl_window.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/core/error_line.h"
#include "platform/core/quote.h"
#include "platform/display/sdl/display_sdl.h"
#include "platform/display/sdl/sdl_wayland.h"
#include "platform/display/sdl/sdl_x11.h"

namespace qx {

int initial_window_scale(int usable_w, int usable_h) {
    // Room for a title bar above the window, which the usable area does not count.
    constexpr int kTitleBar = 40;
    return std::max(1, std::min(usable_w / 640, (usable_h - kTitleBar) / 480));
}

namespace {

// SDL's video drivers that draw nowhere a person could see.
bool invisible_driver(const char* name) {
    return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0 ||
                    std::strcmp(name, "evdev") == 0);
}

// Whether OpenGL can only be software here: asked to be, no GPU device this user may open, or
// an X server without direct rendering (Xvfb, a remote display). SDL's software renderer is then
// the faster one by far, and starts sooner.
bool software_gl_only(SDL_Window* window) {
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && *forced && std::strcmp(forced, "0") != 0) return true;
    bool device = access("/dev/nvidiactl", R_OK | W_OK) == 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0 &&
            access(entry.path().c_str(), R_OK | W_OK) == 0)
            device = true;
    }
    return !device || sdl_x11_software_gl_only(window);
}

// Whether SDL's driver gives a window a surface of its own to draw into (X does). The others
// (Wayland, KMS/DRM) build that surface on OpenGL: there a software renderer without framebuffer
// acceleration has nothing to draw with.
bool own_window_surface(const char* driver) {
    return driver && std::strcmp(driver, "x11") == 0;
}

// The index of SDL's renderer driver of that name, or -1.
int renderer_index(const char* name) {
    for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
        SDL_RendererInfo info{};
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name &&
            std::strcmp(info.name, name) == 0)
            return i;
    }
    return -1;
}

bool set(const char* value) {
    return value && *value;
}

// The console's own screen, for a user with no desktop: a DRM device this user may open, or why
// there is none ("" when there is).
std::string console_drm_refusal() {
    std::error_code ec;
    std::string first;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("card", 0) != 0) continue;
        if (access(entry.path().c_str(), R_OK | W_OK) == 0) return "";
        if (first.empty() || entry.path().string() < first) first = entry.path().string();
    }
    if (first.empty()) return "no desktop, and no DRM device for the console's screen";
    return "no desktop, and no permission to use " + first + " for the console's screen";
}

// Where the Wayland display named offers no seat, SDL is kept from it (its driver would fault):
// a line says so and the X display takes over, else why there is no window. False with why when
// there is no display left to try.
bool pass_over_seatless_wayland(const char* x, const char* wayland, std::string& why) {
    constexpr int kProbeMs = 2000;
    const WaylandSeat seat =
        wayland_seat(wayland_socket_path(wayland, std::getenv("XDG_RUNTIME_DIR")), kProbeMs);
    if (seat == WaylandSeat::Offered || seat == WaylandSeat::Unreachable) return true;
    const std::string what = "the Wayland display " + quoted(wayland) +
                             (seat == WaylandSeat::None ? " offers no seat" : " did not answer");
    if (!set(x)) {
        why = what;
        return false;
    }
    error_line("%s; using the X display %s", what.c_str(), quoted(x).c_str());
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    return true;
}

}  // namespace

bool SdlWindow::start(std::string& why) {
    // The runtime owns SIGINT and SIGTERM (they restore the terminal and end the program).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    // An X display and no Wayland one: X only, so that an unreachable DISPLAY is said so
    // (and Wayland's own complaints stay out of the user's terminal).
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* forced = std::getenv("SDL_VIDEODRIVER");
    if (set(x) && !set(wayland)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (set(wayland) && (!set(forced) || std::strcmp(forced, "wayland") == 0) &&
        !pass_over_seatless_wayland(x, wayland, why))
        return false;
    // No desktop at all: the console's screen, where there is a DRM device to show it.
    if (!set(x) && !set(wayland) && !set(forced)) {
        why = console_drm_refusal();
        if (!why.empty()) return false;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "kmsdrm");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        if (x && *x && why.find("x11") != std::string::npos)
            why = std::string("cannot reach the display ") + quoted(x);
        // SDL names the driver it was asked for as it was given.
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        if (const size_t at = asked && *asked ? why.find(asked) : std::string::npos;
            at != std::string::npos)
            why.replace(at, std::strlen(asked), quoted(asked));
        return false;
    }
    sdl_up = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (invisible_driver(driver)) {
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        why = std::string("SDL's ") + driver + " video driver shows nothing" +
              (asked && *asked ? "" : ": no display reachable");
        return false;
    }
    return true;
}

bool SdlWindow::open(const std::string& title, std::string& why) {
    int width = 640, height = 480;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        const int k = initial_window_scale(usable.w, usable.h);
        width *= k;
        height *= k;
    }
    window.reset(SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  width, height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window) {
        why = SDL_GetError();
        return false;
    }
    SDL_SetWindowMinimumSize(window.get(), 320, 240);
    // No vsync: frames follow program time, not the monitor.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (asked && *asked) {
        // The user's SDL_RENDER_DRIVER: SDL follows it.
        renderer.reset(SDL_CreateRenderer(window.get(), -1, 0));
    } else if (!own_window_surface(driver)) {
        // OpenGL ES, which EGL gives these drivers on a GPU and on Mesa's software rasteriser
        // alike (SDL's first choice, desktop OpenGL, shows nothing on the console's screen).
        if (const int gles = renderer_index("opengles2"); gles >= 0)
            renderer.reset(SDL_CreateRenderer(window.get(), gles, SDL_RENDERER_ACCELERATED));
        if (!renderer)
            renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_ACCELERATED));
    } else if (software_gl_only(window.get())) {
        // Without this SDL builds a hidden OpenGL context even for a window surface.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    } else {
        renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_ACCELERATED));
    }
    if (!renderer) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer) {
        why = SDL_GetError();
        return false;
    }
    // An OpenGL renderer may have made the window anew: it is watched from here on.
    sdl_x11_watch(window.get());
    event_fd = sdl_x11_event_fd(window.get());
    SDL_RendererInfo info{};
    // A software renderer draws into the window's own surface, which keeps its pixels from
    // one present to the next: only a new size needs the borders cleared.
    keeps_pixels = SDL_GetRendererInfo(renderer.get(), &info) == 0 &&
                   (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    SDL_StartTextInput();
    // Black at once, before the program's first frame.
    SDL_SetRenderDrawColor(renderer.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer.get());
    SDL_RenderPresent(renderer.get());
    return true;
}

void SdlWindow::close() {
    renderer.reset();
    window.reset();
    if (sdl_up) SDL_Quit();
    sdl_up = false;
}

}  // namespace qx
