// A tiny terminal for the tests: enough of one to follow what the terminal backend writes (cursor
// placement and moves, colours, UTF-8 text, repeats, erases, the alternate screen, synchronised
// frames) into a grid of cells.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::test {

// Turns a terminal byte stream into a row-major grid of coloured cells that a test can inspect.
// Bytes go one at a time through a small state machine, which sends finished characters to the
// grid and completed control sequences to a dispatcher that moves the cursor, sets colours or
// erases. Cursor, colours, parameters and partial characters live in the object, so a sequence may
// be split between two feeds. Every end of a synchronised update copies the grid, so earlier
// pictures outlast later drawing.
struct ModelCell {
    char32_t ch = U' ';
    uint32_t fg = 0xAAAAAA;  // 0xRRGGBB; 256-colour indexes as 0x1000000 + n
    uint32_t bg = 0x000000;
};

class TermModel {
public:
    TermModel(int columns, int rows) : columns_(columns), rows_(rows) { clear(); }

    // Follows bytes; each end of a synchronised update records the grid in frames.
    void feed(std::string_view bytes) {
        for (char c : bytes)
            byte(static_cast<uint8_t>(c));
    }

    // Zero-based; the index is unchecked, so both coordinates must lie inside the grid.
    const ModelCell& at(int row, int col) const {
        return grid_[static_cast<size_t>(row * columns_ + col)];
    }
    // The colours a cell shows in its upper and lower half: what a person sees of a space, a
    // full block or a half block, whichever of them the backend chose to write.
    static std::pair<uint32_t, uint32_t> halves(const ModelCell& c) {
        // Any other glyph counts as its background alone, so text drawn over a cell does not show
        // in the result.
        switch (c.ch) {
            case U'\u2580':
                return {c.fg, c.bg};
            case U'\u2584':
                return {c.bg, c.fg};
            case U'\u2588':
                return {c.fg, c.fg};
            default:
                return {c.bg, c.bg};
        }
    }
    std::vector<std::vector<ModelCell>> frames;
    int alt_enters = 0, alt_leaves = 0;
    bool cursor_visible = true;

private:
    // Leaves the cursor and the colours in force as they were; cells take the defaults, not the
    // current background.
    void clear() { grid_.assign(static_cast<size_t>(columns_ * rows_), ModelCell{}); }

    void print(char32_t cp) {
        last_ = cp;
        // The wrap waits for the next character: after the last column is filled, col_ equals
        // columns_. Nothing scrolls, so below the last row characters are dropped while the cursor
        // still advances.
        if (col_ >= columns_) col_ = 0, ++row_;
        if (row_ >= 0 && row_ < rows_ && col_ >= 0)
            grid_[static_cast<size_t>(row_ * columns_ + col_)] = {cp, fg_, bg_};
        ++col_;
    }

    std::vector<int> numbers() const {
        // Starts with one zero, so the result is never empty and callers may read n[0]. "38;5;196"
        // gives {38, 5, 196}; "?2026" gives {2026}, as other characters are skipped.
        std::vector<int> out{0};
        for (char c : params_) {
            if (c == ';')
                out.push_back(0);
            else if (c >= '0' && c <= '9')
                out.back() = out.back() * 10 + (c - '0');
        }
        return out;
    }

    void sgr() {
        const auto n = numbers();
        for (size_t i = 0; i < n.size(); ++i) {
            if (n[i] == 0) {
                fg_ = 0xAAAAAA, bg_ = 0;
            } else if ((n[i] == 38 || n[i] == 48) && i + 1 < n.size()) {
                uint32_t& target = n[i] == 38 ? fg_ : bg_;
                if (n[i + 1] == 2 && i + 4 < n.size()) {
                    target = static_cast<uint32_t>(n[i + 2] << 16 | n[i + 3] << 8 | n[i + 4]);
                    // Steps over the colour's own numbers, or a zero component would be read as a
                    // reset. 38;2;255;128;0 sets the foreground to 0xFF8000.
                    i += 4;
                } else if (n[i + 1] == 5 && i + 2 < n.size()) {
                    target = 0x1000000u + static_cast<uint32_t>(n[i + 2]);
                    i += 2;
                }
            }
        }
    }

    void csi(char final_byte) {
        const auto n = numbers();
        if (!params_.empty() && params_[0] == '?') {
            const bool set = final_byte == 'h';
            if (n[0] == 1049) {
                set ? ++alt_enters : ++alt_leaves;
                // Entering and leaving both blank the grid, so what was drawn before is kept only
                // in frames.
                clear();
            } else if (n[0] == 25) {
                cursor_visible = set;
            } else if (n[0] == 2026 && !set) {
                frames.push_back(grid_);
            }
            return;
        }
        // A missing or zero parameter means one.
        const int count = n[0] ? n[0] : 1;
        switch (final_byte) {
            case 'H':
                row_ = (n.size() > 0 && n[0] ? n[0] : 1) - 1;
                col_ = (n.size() > 1 && n[1] ? n[1] : 1) - 1;
                break;
            case 'A':
                row_ = std::max(0, row_ - count);
                break;
            case 'B':
                row_ = std::min(rows_ - 1, row_ + count);
                break;
            case 'C':
                col_ = std::min(columns_ - 1, col_ + count);
                break;
            case 'D':
                // With a wrap pending, col_ is one past the edge, so it is pulled back first: in
                // 80 columns, 80 less 1 gives 78.
                col_ = std::max(0, std::min(col_, columns_ - 1) - count);
                break;
            case 'G':
                col_ = std::min(columns_, count) - 1;
                break;
            case 'd':
                row_ = std::min(rows_, count) - 1;
                break;
            case 'b':
                // print advances col_, so the repeat stops at the right edge instead of wrapping.
                for (int k = 0; k < count && col_ < columns_; ++k)
                    print(last_);
                break;
            case 'X':  // erases in the background in force; the cursor stays
                for (int k = 0; k < count && col_ + k < columns_; ++k)
                    grid_[static_cast<size_t>(row_ * columns_ + col_ + k)] = {U' ', fg_, bg_};
                break;
            case 'J':
                if (n[0] == 2) clear();
                break;
            case 'm':
                sgr();
                break;
            default:
                break;
        }
    }

    void byte(uint8_t b) {
        // The order of these tests matters: inside a sequence, digits and letters must be
        // collected as parameters or taken as the final byte before they could be printed as text.
        if (in_csi_) {
            if (b >= 0x40 && b <= 0x7E) {
                in_csi_ = false;
                csi(static_cast<char>(b));
            } else {
                params_ += static_cast<char>(b);
            }
            return;
        }
        if (after_esc_) {
            after_esc_ = false;
            if (b == '[') in_csi_ = true, params_.clear();
            return;
        }
        if (utf8_left_ > 0) {
            // Each continuation byte adds six bits: E2 96 80 goes from 0x2 to 0x96 to 0x2580.
            cp_ = (cp_ << 6) | (b & 0x3Fu);
            if (--utf8_left_ == 0) print(cp_);
            return;
        }
        if (b == 0x1B)
            after_esc_ = true;
        else if (b == '\r')
            col_ = 0;
        else if (b == '\n')
            ++row_;
        else if (b >= 0xF0)
            cp_ = b & 0x07u, utf8_left_ = 3;
        else if (b >= 0xE0)
            cp_ = b & 0x0Fu, utf8_left_ = 2;
        else if (b >= 0xC0)
            cp_ = b & 0x1Fu, utf8_left_ = 1;
        else if (b >= 0x20 && b < 0x80)
            print(b);
    }

    int columns_, rows_;
    std::vector<ModelCell> grid_;
    int row_ = 0, col_ = 0;
    uint32_t fg_ = 0xAAAAAA, bg_ = 0;
    bool after_esc_ = false, in_csi_ = false;
    std::string params_;
    char32_t cp_ = 0;
    char32_t last_ = U' ';
    int utf8_left_ = 0;
};

}  // namespace qx::test
