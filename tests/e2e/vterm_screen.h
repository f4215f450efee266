// A terminal emulator library (libvterm) standing for the user's terminal: the bytes a program
// writes go in, the cells a person would see come out.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string_view>

namespace qx::test {

struct VtermCell {
    char32_t ch = U' ';
    uint32_t fg = 0;  // 0xRRGGBB
    uint32_t bg = 0;
};

class VtermScreen {
public:
    VtermScreen(int columns, int rows) : vt_(vterm_new(rows, columns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~VtermScreen() { vterm_free(vt_); }
    VtermScreen(const VtermScreen&) = delete;
    VtermScreen& operator=(const VtermScreen&) = delete;

    void feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

    VtermCell at(int row, int col) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell);
        VtermCell out;
        out.ch = cell.chars[0] ? static_cast<char32_t>(cell.chars[0]) : U' ';
        out.fg = rgb(cell.fg);
        out.bg = rgb(cell.bg);
        return out;
    }

private:
    uint32_t rgb(VTermColor colour) const {
        vterm_screen_convert_color_to_rgb(screen_, &colour);
        return (uint32_t{colour.rgb.red} << 16) | (uint32_t{colour.rgb.green} << 8) |
               colour.rgb.blue;
    }

    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
};

}  // namespace qx::test
