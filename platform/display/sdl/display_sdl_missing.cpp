// The window backend of a build without SDL: it never opens, and says why.
#include "platform/display/display.h"
#include "platform/display/sdl/display_sdl.h"

namespace qx {

std::unique_ptr<Display> make_display_sdl(const DisplayContext&, std::string& why) {
    why = "qx was built without SDL";
    return nullptr;
}

ProbedWindow open_probed_window(const DisplayContext&, std::string& why) {
    why = "qx was built without SDL";
    return {};
}

}  // namespace qx
