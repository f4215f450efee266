#include "platform/display/display.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

namespace qx {
namespace {

bool always() {
    return true;
}

#ifndef __EMSCRIPTEN__
// Standard input is one of Linux's virtual consoles (major 4, minors below 64; the serial lines
// are 64 on, and ssh, tmux and terminal emulators give a pseudo-terminal): the user sits at the
// machine's own screen, which the window takes whole where there is no desktop.
bool at_virtual_console() {
    struct stat s {};
    return fstat(0, &s) == 0 && S_ISCHR(s.st_mode) && major(s.st_rdev) == 4 &&
           minor(s.st_rdev) < 64;
}

// A desktop to open a window on, or the console's own screen.
bool desktop_reachable() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w) || at_virtual_console();
}

bool output_is_terminal() {
    return isatty(1) != 0;
}
#endif

// Has to stay the last row of both tables, since display_backend falls back on the last one. Its
// test is always true, so a walk down the table ends here at the latest.
constexpr DisplayBackend kNone = {VideoChoice::None,
                                  video_choice_name(VideoChoice::None),
                                  make_display_none,
                                  false,
                                  always,
                                  nullptr,
                                  "running headless",
                                  nullptr};

#ifdef __EMSCRIPTEN__
// The web build: the page is the one screen there is.
constexpr std::array<DisplayBackend, 2> kBackends = {{
    {VideoChoice::Web, video_choice_name(VideoChoice::Web), make_display_web, false, always,
     "no page to show the program in", nullptr, nullptr},
    kNone,
}};
#else
constexpr std::array<DisplayBackend, 3> kBackends = {{
    {VideoChoice::Sdl, video_choice_name(VideoChoice::Sdl), make_display_sdl, true,
     desktop_reachable, "no window", nullptr, nullptr},
    {VideoChoice::Tty, video_choice_name(VideoChoice::Tty), make_display_tty, false,
     output_is_terminal, "no terminal display", "using the terminal",
     "standard output is not a terminal"},
    kNone,
}};
#endif

}  // namespace

std::span<const DisplayBackend> display_backends() {
    return kBackends;
}

const DisplayBackend& display_backend(VideoChoice choice) {
    for (const DisplayBackend& backend : kBackends)
        if (backend.choice == choice) return backend;
    // A choice with no row in this build, such as Web outside the web build, gets the headless
    // backend.
    return kBackends.back();
}

}  // namespace qx
