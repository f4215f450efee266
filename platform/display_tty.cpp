/*
 * Refuses every terminal display request: null comes back, the reason in why.
 */
#include "display.h"

namespace qx {

std::unique_ptr<Display> make_display_tty(const DisplayContext&, std::string& why) {
    why = "the terminal backend is not built";
    return nullptr;
}

}  // namespace qx
