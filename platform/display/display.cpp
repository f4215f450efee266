#include "platform/display/display.h"

#include <array>

namespace qx {
namespace {

#ifdef __EMSCRIPTEN__
// The web build: the page is the one screen there is.
constexpr std::array<DisplayBackend, 2> kBackends = {{
    {VideoChoice::Web, "web", make_display_web},
    {VideoChoice::None, "none", make_display_none},
}};
#else
constexpr std::array<DisplayBackend, 3> kBackends = {{
    {VideoChoice::Sdl, "sdl", make_display_sdl},
    {VideoChoice::Tty, "tty", make_display_tty},
    {VideoChoice::None, "none", make_display_none},
}};
#endif

}  // namespace

std::span<const DisplayBackend> display_backends() {
    return kBackends;
}

const DisplayBackend& display_backend(VideoChoice choice) {
    for (const DisplayBackend& backend : kBackends)
        if (backend.choice == choice) return backend;
    return kBackends.back();
}

}  // namespace qx
