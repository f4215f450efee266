/*
 * Bounds-checked access to one flat array in which even offsets hold characters and odd ones
 * attributes, so callers can pass a computed offset without checking it first.
 */
#include "platform/core/text_screen.h"

namespace qx {

uint8_t TextScreen::read(long offset) const {
    if (offset < 0 || offset >= kTextBytes) return 0;
    return bytes_[static_cast<std::size_t>(offset)];
}

void TextScreen::write(long offset, uint8_t value) {
    if (offset < 0 || offset >= kTextBytes) return;
    bytes_[static_cast<std::size_t>(offset)] = value;
}

void TextScreen::clear(uint8_t attr) {
    for (std::size_t i = 0; i < bytes_.size(); i += 2) {
        bytes_[i] = ' ';
        bytes_[i + 1] = attr;
    }
}

}  // namespace qx
