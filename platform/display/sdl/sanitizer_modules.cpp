// Linked into the programs of sanitizer builds only (QX_SANITIZE), for the leak checker's sake.
//
// When no window can be opened, SDL unloads the window-system libraries it tried (X11, Wayland
// and what they load). Memory those libraries kept until then is afterwards reachable from
// nowhere, and the leak checker, which can no longer even name an unloaded library, reports it
// as an unknown module's leak and fails the run. So in these builds a loaded library stays loaded
// to the end of the process, as it would in a run that opened its window; and leaks inside the
// window system's own libraries, now named, are not counted. Leaks in qx's own code still are.
#include <cstddef>

extern "C" {

// Interposes the C library's dlclose for every library the program loads.
int dlclose(void* /*handle*/) {
    return 0;
}

// The leak checker asks for these suppressions at start.
const char* __lsan_default_suppressions() {
    return "leak:libSDL2\n"
           "leak:libX11\n"
           "leak:libxcb\n"
           "leak:libXcursor\n"
           "leak:libXext\n"
           "leak:libXi\n"
           "leak:libXrandr\n"
           "leak:libXss\n"
           "leak:libXfixes\n"
           "leak:libwayland\n"
           "leak:libxkbcommon\n"
           "leak:libdecor\n"
           "leak:libdbus\n"
           "leak:libGL\n"
           "leak:libGLX\n"
           "leak:libEGL\n"
           "leak:libdrm\n"
           "leak:libgbm\n";
}

}  // extern "C"
