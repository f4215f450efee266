// The terminal renderer checked the way a terminal sees it: every frame it writes, the first one
// whole and each later one as a difference, is played into a real terminal emulator (libvterm),
// and the emulated screen must show the cells the machine's screen holds, after every one of many
// random edits, in truecolor and in the 256-colour palette, with and without repeats; whichever
// glyph the renderer chose for a cell (a space or a full block for one colour, an upper or a lower
// half block), it must look the same. And it chooses few bytes: no colour change where the colours
// in force will do, the shortest cursor moves.
#include "platform/display/tty/tty_render.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/term_model.h"
#include "platform/core/charset.h"
#include "platform/core/driver_file.h"
#include "platform/output/text_look.h"
#include "tests/video_states.h"

namespace {

constexpr char32_t kUpperHalf = U'\u2580';

// The 16 text colours, as a text-mode screen shows them.
constexpr uint32_t kTextColors[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The platform's 16 text colours, as a 16-colour graphics palette.
std::vector<qx::Rgb> text_palette() {
    std::vector<qx::Rgb> palette;
    for (int i = 0; i < 16; ++i)
        palette.push_back(qx::text_color(i));
    return palette;
}

// A cell as the machine means it: a code point, and 0xRRGGBB colours (fg unused for a space).
struct Want {
    char32_t ch = U' ';
    uint32_t fg = 0;
    uint32_t bg = 0;
};

// libvterm, with what it knows of the cursor.
class Emulator {
public:
    Emulator(int rows, int columns) : rows_(rows), columns_(columns) {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
            auto* self = static_cast<Emulator*>(user);
            if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = value->boolean != 0;
            if (prop == VTERM_PROP_CURSORSHAPE) self->cursor_shape = value->number;
            return 1;
        };
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Plays bytes into the emulator. A repeat (CSI n b) must end short of the last two columns:
    // terminals differ on what a run into the last column, or one that stops on it, leaves.
    void feed(const std::string& bytes) {
        size_t done = 0;
        for (size_t at = bytes.find("\x1b["); at != std::string::npos;
             at = bytes.find("\x1b[", at + 1)) {
            size_t end = at + 2;
            while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
                ++end;
            if (end >= bytes.size() || bytes[end] != 'b') continue;
            vterm_input_write(vt_, bytes.data() + done, at - done);
            done = at;
            const int n = end == at + 2 ? 1 : std::stoi(bytes.substr(at + 2, end - at - 2));
            const int last = cursor().col + n - 1;  // the last cell the repeat writes
            EXPECT_LE(last, columns_ - 3)
                << "a repeat of " << n << " from column " << cursor().col << " of " << columns_;
        }
        vterm_input_write(vt_, bytes.data() + done, bytes.size() - done);
    }

    VTermScreenCell cell(int row, int col) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        return c;
    }
    VTermPos cursor() const {
        VTermPos pos{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    uint32_t rgb(VTermColor color) const {
        vterm_screen_convert_color_to_rgb(screen_, &color);
        return uint32_t{color.rgb.red} << 16 | uint32_t{color.rgb.green} << 8 | color.rgb.blue;
    }

    int rows_, columns_;
    bool cursor_visible = true;
    int cursor_shape = VTERM_PROP_CURSORSHAPE_BLOCK;

private:
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
};

// Whether the emulator shows colour want as it should: exactly in truecolor; in 256 colours as
// the entry of the palette's cube or grey ramp (16-255) the renderer's mapping picks (its own test
// holds it against a table worked out by hand).
::testing::AssertionResult shows_color(const Emulator& emu, VTermColor shown, uint32_t want,
                                       bool truecolor) {
    if (truecolor) {
        if (!VTERM_COLOR_IS_RGB(&shown))
            return ::testing::AssertionFailure() << "not an RGB colour";
        const uint32_t got = emu.rgb(shown);
        if (got == want) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << std::hex << got << " for " << want;
    }
    if (!VTERM_COLOR_IS_INDEXED(&shown)) return ::testing::AssertionFailure() << "not indexed";
    const int index = shown.indexed.idx;
    if (index < 16) return ::testing::AssertionFailure() << "index " << index << " is themed";
    if (index == qx::nearest_xterm256(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "index " << index << " for " << std::hex << want;
}

// A cell as a person sees it: its glyph, and the colour of its upper and its lower half where the
// glyph is a space or a block (any other glyph: its foreground and background).
struct Look {
    char32_t ch = U' ';  // U' ' for a cell of one colour, kUpperHalf for two halves
    VTermColor upper{}, lower{};
};

Look look_of(const VTermScreenCell& c) {
    const char32_t ch = c.chars[0] == 0 ? U' ' : static_cast<char32_t>(c.chars[0]);
    switch (ch) {
        case U' ':
            return {U' ', c.bg, c.bg};
        case U'\u2588':
            return {U' ', c.fg, c.fg};
        case kUpperHalf:
            return {kUpperHalf, c.fg, c.bg};
        case U'\u2584':
            return {kUpperHalf, c.bg, c.fg};
        default:
            return {ch, c.fg, c.bg};
    }
}

// What want looks like: the colours of its halves, or its glyph's two colours.
struct WantLook {
    char32_t ch;
    uint32_t upper, lower;
};
WantLook look_of(const Want& w) {
    switch (w.ch) {
        case U' ':
            return {U' ', w.bg, w.bg};
        case U'\u2588':
            return {U' ', w.fg, w.fg};
        case kUpperHalf:
            return w.fg == w.bg ? WantLook{U' ', w.bg, w.bg} : WantLook{kUpperHalf, w.fg, w.bg};
        case U'\u2584':
            return w.fg == w.bg ? WantLook{U' ', w.bg, w.bg} : WantLook{kUpperHalf, w.bg, w.fg};
        default:
            return {w.ch, w.fg, w.bg};
    }
}

// Every cell of the emulated screen against want (rows x columns, row-major).
void expect_screen(const Emulator& emu, const std::vector<Want>& want, bool truecolor,
                   const std::string& when) {
    int faults = 0;
    for (int row = 0; row < emu.rows_ && faults < 5; ++row) {
        for (int col = 0; col < emu.columns_ && faults < 5; ++col) {
            const WantLook w = look_of(want[static_cast<size_t>(row * emu.columns_ + col)]);
            const VTermScreenCell raw = emu.cell(row, col);
            // A cell of one colour is a space: a full block would leave the background in force
            // showing through a font's gaps around the glyph.
            if (raw.chars[0] == 0x2588) {
                ++faults;
                ADD_FAILURE() << when << ": cell " << row << "," << col << " is a full block";
                continue;
            }
            const Look got = look_of(raw);
            const auto upper = shows_color(emu, got.upper, w.upper, truecolor);
            const auto lower = shows_color(emu, got.lower, w.lower, truecolor);
            if (got.ch == w.ch && upper && lower) continue;
            ++faults;
            ADD_FAILURE() << when << ": cell " << row << "," << col << ": U+" << std::hex
                          << static_cast<uint32_t>(got.ch) << " for U+"
                          << static_cast<uint32_t>(w.ch) << std::dec
                          << "; upper or foreground: " << upper.message()
                          << "; lower or background: " << lower.message();
        }
    }
}

struct Mode {
    const char* name;
    bool truecolor;
    bool repeat;  // the terminal knows REP
    bool erase;   // where it does not, runs of spaces are erased (ECH)
};
constexpr Mode kModes[] = {
    {"truecolor", true, false, false},         {"256 colours", false, false, false},
    {"truecolor, repeats", true, true, false}, {"256 colours, repeats", false, true, false},
    {"truecolor, erases", true, false, true},  {"256 colours, erases", false, false, true}};

// The text screen in a terminal: centred in a bigger one, its top left in a smaller one.
std::vector<Want> text_model(const qx::VideoState& v, int rows, int columns) {
    std::vector<Want> want(static_cast<size_t>(rows * columns), Want{U' ', 0, 0});
    const int left = std::max(0, (columns - qx::kTextColumns) / 2);
    const int top = std::max(0, (rows - qx::kTextRows) / 2);
    for (int row = 0; row < qx::kTextRows && top + row < rows; ++row) {
        for (int col = 0; col < qx::kTextColumns && left + col < columns; ++col) {
            const uint8_t ch = v.text.read(row * 160 + col * 2);
            const uint8_t attr = v.text.read(row * 160 + col * 2 + 1);
            Want& w = want[static_cast<size_t>((top + row) * columns + left + col)];
            // Bit 7 blinks (shown steadily here) and is no part of the background.
            w.bg = kTextColors[(attr >> 4) & 7];
            w.fg = kTextColors[attr & 15];
            w.ch = (ch == 0 || ch == 0x20 || ch == 0xFF) ? U' ' : qx::cp437_to_unicode(ch);
        }
    }
    return want;
}

void expect_cursor(const Emulator& emu, const qx::VideoState& v, int rows, int columns,
                   const std::string& when) {
    const int left = std::max(0, (columns - qx::kTextColumns) / 2);
    const int top = std::max(0, (rows - qx::kTextRows) / 2);
    const bool shown =
        v.cursor_type != 0 && top + v.cursor_row < rows && left + v.cursor_col < columns;
    EXPECT_EQ(emu.cursor_visible, shown) << when;
    if (!shown) return;
    EXPECT_EQ(emu.cursor().row, top + v.cursor_row) << when;
    EXPECT_EQ(emu.cursor().col, left + v.cursor_col) << when;
    EXPECT_EQ(emu.cursor_shape,
              v.cursor_type == 1 ? VTERM_PROP_CURSORSHAPE_BLOCK : VTERM_PROP_CURSORSHAPE_UNDERLINE)
        << when;
}

TEST(TtyRenderer, TextScreenFramesAndDiffsShowEveryCellInATerminal) {
    const struct { int rows, columns; } sizes[] = {{30, 100}, {25, 80}, {20, 60}};
    for (const Mode& mode : kModes) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(mode.name) + " " + std::to_string(size.columns) + "x" +
                         std::to_string(size.rows));
            std::mt19937 random(0x5eed + size.rows);
            auto pick = [&](int n) {
                return static_cast<int>(random() % static_cast<unsigned>(n));
            };
            qx::TtyRenderer renderer(size.columns, size.rows, mode.truecolor, false, mode.repeat,
                                     mode.erase);
            Emulator emu(size.rows, size.columns);
            qx::VideoState v;
            for (int step = 0; step < 120; ++step) {
                // Random edits: a few scattered cells, a run along one row with gaps (cursor
                // moves forward within a row), sometimes a whole row; the cursor moves and
                // changes shape now and then.
                const int edits = 1 + pick(12);
                const int row = pick(qx::kTextRows);
                for (int e = 0; e < edits; ++e) {
                    const int r = pick(3) == 0 ? pick(qx::kTextRows) : row;
                    const int c = pick(qx::kTextColumns);
                    v.text.write(r * 160 + c * 2, static_cast<uint8_t>(pick(256)));
                    v.text.write(r * 160 + c * 2 + 1, static_cast<uint8_t>(pick(256)));
                }
                if (pick(10) == 0) {
                    const uint8_t attr = static_cast<uint8_t>(pick(256));
                    for (int c = 0; c < qx::kTextColumns; ++c)
                        v.text.write(row * 160 + c * 2 + 1, attr);
                }
                if (pick(4) == 0) {
                    v.cursor_row = pick(qx::kTextRows);
                    v.cursor_col = pick(qx::kTextColumns);
                    v.cursor_type = pick(3);
                }
                std::string out;
                renderer.render(v, out);
                emu.feed(out);
                const std::string when = "frame " + std::to_string(step);
                expect_screen(emu, text_model(v, size.rows, size.columns), mode.truecolor, when);
                expect_cursor(emu, v, size.rows, size.columns, when);
                if (HasFailure()) return;
            }
            // An unchanged screen writes nothing.
            std::string again;
            renderer.render(v, again);
            EXPECT_EQ(again, "");
        }
    }
}

TEST(TtyRenderer, GraphicsFramesAndDiffsShowEveryHalfBlockInATerminal) {
    // A 40 x 30 frame with square pixels in a 40 x 15 terminal: one pixel per half cell.
    constexpr int kColumns = 40, kRows = 15, kWidth = 40, kHeight = 30;
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        std::mt19937 random(0xc0105);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        qx::VideoState v = qx::test::graphics_state(kWidth, kHeight, std::vector<qx::Rgb>(256));
        auto random_palette = [&] {
            for (size_t i = 0; i < v.palette.size(); ++i) {
                const auto r = static_cast<uint8_t>(pick(256));
                // A third of the colours are greys, the ramp's part of the 256-colour palette.
                v.palette[i] = i % 3 == 0 ? qx::Rgb{r, r, r}
                                          : qx::Rgb{r, static_cast<uint8_t>(pick(256)),
                                                    static_cast<uint8_t>(pick(256))};
            }
        };
        random_palette();
        qx::TtyRenderer renderer(kColumns, kRows, mode.truecolor, true, mode.repeat, mode.erase);
        Emulator emu(kRows, kColumns);
        for (int step = 0; step < 120; ++step) {
            // Random rectangles, single pixels, and now and then a new palette.
            const int x0 = pick(kWidth), y0 = pick(kHeight);
            const int w = pick(3) == 0 ? 1 : 1 + pick(kWidth - x0);
            const int h = pick(3) == 0 ? 1 : 1 + pick(kHeight - y0);
            const auto color = static_cast<uint8_t>(pick(256));
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x)
                    v.framebuffer[static_cast<size_t>(y * kWidth + x)] = color;
            for (int k = pick(6); k > 0; --k)
                v.framebuffer[static_cast<size_t>(pick(kWidth * kHeight))] =
                    static_cast<uint8_t>(pick(256));
            if (pick(15) == 0) random_palette();

            std::string out;
            renderer.render(v, out);
            emu.feed(out);
            std::vector<Want> want(kRows * kColumns);
            for (int row = 0; row < kRows; ++row) {
                for (int col = 0; col < kColumns; ++col) {
                    const auto at = [&](int y) {
                        return qx::rgb_value(
                            v.palette[v.framebuffer[static_cast<size_t>(y * kWidth + col)]]);
                    };
                    const uint32_t upper = at(row * 2), lower = at(row * 2 + 1);
                    want[static_cast<size_t>(row * kColumns + col)] =
                        upper == lower ? Want{U' ', 0, lower} : Want{kUpperHalf, upper, lower};
                }
            }
            expect_screen(emu, want, mode.truecolor, "frame " + std::to_string(step));
            EXPECT_FALSE(emu.cursor_visible);
            if (HasFailure()) return;
        }
    }
}

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

TEST(TtyRenderer, OneColourCellsAreSpacesAndOnlyAsciiRunsAreRepeats) {
    // Given the banner's screen: full blocks and spaces in black and red, on both bands
    qx::TtyRenderer renderer(80, 25, true, false, true);
    qx::VideoState v;
    v.cursor_type = 0;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            v.text.write((r * 80 + c) * 2, (c / 8 + r / 4) % 3 == 0 ? 0xDB : 0x20);
            v.text.write((r * 80 + c) * 2 + 1, c <= 38 ? 0x40 : 0x04);
        }
    std::string first;
    renderer.render(v, first);
    // When the screen scrolls one column, as a banner step does
    for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 79; ++c)
            v.text.write((r * 80 + c) * 2, v.text.read((r * 80 + c + 1) * 2));
        v.text.write((r * 80 + 79) * 2, 0xDB);
    }
    std::string step;
    renderer.render(v, step);
    // Then every cell is a space on its colour: no full block (a font's gaps around it would
    // show the background in force), no foreground set at all
    for (const std::string* out : {&first, &step}) {
        EXPECT_EQ(out->find("\u2588"), std::string::npos);
        EXPECT_EQ(out->find("38;"), std::string::npos);
    }
    // And a whole row of one look after a first frame is a cell and a repeat: a screen of
    // spaces on one colour takes some bytes a row
    qx::TtyRenderer blank(80, 25, true, false, true);
    qx::VideoState empty;
    empty.cursor_type = 0;
    std::string out;
    blank.render(empty, out);
    EXPECT_LT(out.size(), 25u * 16);
    EXPECT_NE(out.find("b"), std::string::npos);
    // And where the terminal repeats nothing but erases in the background in force, each row is
    // one erase, and nothing is repeated
    qx::TtyRenderer erasing(80, 25, true, false, false, true);
    std::string erased;
    erasing.render(empty, erased);
    EXPECT_LT(erased.size(), 25u * 16);
    EXPECT_EQ(count_of(erased, "\x1b[80X"), 25u);
    EXPECT_EQ(erased.find("b"), std::string::npos);

    // And a run of equal cells of another character is written out, never repeated: tmux up to
    // 3.4 and other terminals repeat only ASCII characters
    qx::VideoState halves = qx::test::graphics_state(40, 30, text_palette(), 1);
    for (int x = 0; x < 40; ++x)
        halves.framebuffer[static_cast<size_t>(10 * 40 + x)] = 4;  // a red line: upper halves
    qx::TtyRenderer repeating(40, 15, true, true, true);
    std::string picture;
    repeating.render(halves, picture);
    const std::string upper = "\u2580";
    size_t written = 0;
    for (size_t at = picture.find(upper); at != std::string::npos; at = picture.find(upper, at + 1))
        ++written;
    EXPECT_GE(written, 38u) << "the line's cells one by one";
    for (size_t at = picture.find(upper); at != std::string::npos;
         at = picture.find(upper, at + 1)) {
        // what follows a half block is never a repeat
        const size_t next = at + upper.size();
        if (picture.compare(next, 2, "\x1b[") != 0) continue;
        size_t k = next + 2;
        while (k < picture.size() && std::isdigit(static_cast<unsigned char>(picture[k])))
            ++k;
        EXPECT_NE(picture[k], 'b') << "a repeat after a half block";
    }
}

TEST(TtyRenderer, MovesAreTheShortestOfTheirKinds) {
    // Given a frame shown, then single cells changed at chosen places
    const struct {
        const char* name;
        int row, col;  // the changed cell; the cursor stands after cell (5, 10)
        const char* move;
    } cases[] = {
        {"the next cell", 5, 11, ""},
        {"over three spaces: written again", 5, 14, "   "},
        {"five to the right", 5, 16, "\x1b[5C"},
        {"back on the row", 5, 2, "\x1b[9D"},
        {"far left: by column", 5, 0, "\x1b[G"},
        {"the row below, same column", 6, 11, "\x1b[B"},
        {"rows up", 2, 11, "\x1b[3A"},
        {"up to the top: by row", 0, 11, "\x1b[d"},
        {"far away: absolute", 20, 70, "\x1b[21;71H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qx::TtyRenderer renderer(80, 25, true, false, true);
        qx::VideoState v;
        v.cursor_type = 0;
        std::string out;
        renderer.render(v, out);
        v.text.write((5 * 80 + 10) * 2, 'x');
        out.clear();
        renderer.render(v, out);  // writes x: the cursor then stands at (5, 11)
        v.text.write((c.row * 80 + c.col) * 2, 'y');
        out.clear();
        renderer.render(v, out);
        const std::string body = out.substr(8, out.size() - 16);  // inside the synchronised update
        EXPECT_EQ(body.substr(0, body.find('y')), std::string(c.move));
    }
}

}  // namespace

// Sizes and sampling, read back through the tests' terminal model: the text screen at whole sizes
// the terminal holds, graphics as half blocks that keep what was drawn.
namespace {

using qx::test::TermModel;

TermModel rendered(const qx::VideoState& video, int columns, int rows) {
    qx::TtyRenderer renderer(columns, rows, true, false);
    std::string out;
    renderer.render(video, out);
    TermModel model(columns, rows);
    model.feed(out);
    return model;
}

uint32_t rgb(const qx::Rgb& c) {
    return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
}

TEST(TtyRender, TheTextScreenTakesTheLargestWholeSizeTheTerminalHolds) {
    const struct {
        int columns, rows;
        int scale, left, top;
    } cases[] = {
        {80, 25, 1, 0, 0},  {159, 50, 1, 39, 12}, {160, 49, 1, 40, 12},
        {160, 50, 2, 0, 0}, {170, 60, 2, 5, 5},   {250, 80, 3, 5, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
        // Given full blocks in the top-left and bottom-right cells, red on blue
        qx::VideoState video;
        video.cursor_type = 0;
        video.text.write(0, 0xDB);
        video.text.write(1, 0x14);
        video.text.write(24 * 160 + 79 * 2, 0xDB);
        video.text.write(24 * 160 + 79 * 2 + 1, 0x14);
        const TermModel model = rendered(video, c.columns, c.rows);
        // Then each is a block of scale x scale cells all red where the screen stands (a full
        // block, or a space on red), and the cells beside them are the screen's blank black
        const std::pair<uint32_t, uint32_t> red{rgb(qx::text_color(4)), rgb(qx::text_color(4))};
        const std::pair<uint32_t, uint32_t> black{0, 0};
        for (int i = 0; i < c.scale; ++i)
            for (int j = 0; j < c.scale; ++j) {
                EXPECT_EQ(TermModel::halves(model.at(c.top + i, c.left + j)), red) << i << "," << j;
                EXPECT_EQ(TermModel::halves(
                              model.at(c.top + 24 * c.scale + i, c.left + 79 * c.scale + j)),
                          red);
            }
        EXPECT_EQ(TermModel::halves(model.at(c.top, c.left + c.scale)), black);
        EXPECT_EQ(TermModel::halves(model.at(c.top + c.scale, c.left)), black);
    }
}

TEST(TtyRender, AtTwiceTheSizeBlocksFillTheirPartAndLettersStandOnce) {
    qx::VideoState video;
    video.cursor_type = 0;
    auto put = [&](int col, uint8_t ch) {
        video.text.write(col * 2, ch);
        video.text.write(col * 2 + 1, 0x1E);  // yellow on blue
    };
    put(0, 0xDC);  // lower half
    put(1, 0xDF);  // upper half
    put(2, 'A');
    put(3, 0xB1);  // a shade
    const uint32_t yellow = rgb(qx::text_color(14)), blue = rgb(qx::text_color(1));
    {
        const TermModel m = rendered(video, 160, 50);
        // (What each cell shows, whichever glyph was written for it: a space, a full block or
        // a half block, upper or lower.)
        auto seen = [&](int r, int c) { return TermModel::halves(m.at(r, c)); };
        const std::pair<uint32_t, uint32_t> all_blue{blue, blue}, all_yellow{yellow, yellow};
        // ▄ at 2 x: nothing in the upper row, all yellow in the lower
        EXPECT_EQ(seen(0, 0), all_blue);
        EXPECT_EQ(seen(1, 0), all_yellow);
        EXPECT_EQ(seen(1, 1), all_yellow);
        // ▀ the other way up
        EXPECT_EQ(seen(0, 2), all_yellow);
        EXPECT_EQ(seen(1, 3), all_blue);
        // the letter once, in the top-left cell, on its background everywhere
        EXPECT_EQ(m.at(0, 4).ch, U'A');
        EXPECT_EQ(m.at(0, 4).fg, yellow);
        EXPECT_EQ(m.at(0, 4).bg, blue);
        for (auto [r, c] : {std::pair{0, 5}, {1, 4}, {1, 5}})
            EXPECT_EQ(seen(r, c), all_blue);
        // a shade repeats
        EXPECT_EQ(m.at(1, 7).ch, U'\u2592');
    }
    // At 3 x the middle row of a lower half is itself half
    const TermModel m3 = rendered(video, 240, 75);
    auto seen3 = [&](int r, int c) { return TermModel::halves(m3.at(r, c)); };
    EXPECT_EQ(seen3(0, 0), (std::pair{blue, blue}));
    EXPECT_EQ(seen3(1, 0), (std::pair{blue, yellow}));
    EXPECT_EQ(seen3(2, 0), (std::pair{yellow, yellow}));
    EXPECT_EQ(seen3(1, 3), (std::pair{yellow, blue}));
}

// A 320 x 200 frame on colour `background` with one-pixel lines in colour 5.
qx::VideoState frame_with_lines(uint8_t background) {
    qx::VideoState v = qx::test::graphics_state(320, 200, text_palette(), background);
    for (int i = 0; i < 200; ++i) {
        v.framebuffer[static_cast<size_t>(i * 320 + i * 3 / 2)] = 5;  // a steep diagonal
        v.framebuffer[static_cast<size_t>(150 * 320 + i + 60)] = 5;   // a horizontal line
    }
    return v;
}

// The half-block pixels of colour rgb in a model of columns x rows: (unit row, column) pairs.
std::set<std::pair<int, int>> units_in(const TermModel& m, int columns, int rows, uint32_t c) {
    std::set<std::pair<int, int>> out;
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < columns; ++x) {
            const auto [upper, lower] = TermModel::halves(m.at(r, x));
            if (upper == c) out.insert({2 * r, x});
            if (lower == c) out.insert({2 * r + 1, x});
        }
    return out;
}

// Whether the units form one piece, neighbours including diagonals.
bool connected(const std::set<std::pair<int, int>>& units) {
    if (units.empty()) return false;
    std::set<std::pair<int, int>> reached = {*units.begin()};
    std::vector<std::pair<int, int>> todo = {*units.begin()};
    while (!todo.empty()) {
        const auto [y, x] = todo.back();
        todo.pop_back();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const std::pair<int, int> n{y + dy, x + dx};
                if (units.count(n) && reached.insert(n).second) todo.push_back(n);
            }
    }
    return reached.size() == units.size();
}

TEST(TtyRender, ThinLinesStayWholeWhereaTerminalCellStandsForManyPixels) {
    for (uint8_t background : {uint8_t{0}, uint8_t{9}}) {
        SCOPED_TRACE("background " + std::to_string(background));
        // Given one-pixel lines on a frame of one colour, in an 80 x 25 terminal (a half block
        // stands for some 5 x 4 pixels)
        const qx::VideoState video = frame_with_lines(background);
        const TermModel m = rendered(video, 80, 25);
        // Then the lines show in one connected piece, from end to end
        const auto lines = units_in(m, 80, 25, rgb(qx::text_color(5)));
        EXPECT_TRUE(connected(lines)) << lines.size() << " units";
        EXPECT_GE(lines.size(), 50u + 40u);
        // and the rest is the background
        const auto rest = units_in(m, 80, 25, rgb(qx::text_color(background)));
        EXPECT_GT(rest.size(), 2000u);
    }
}

TEST(TtyRender, TheBackgroundIsTheColourThatCoversMostOfTheFrame) {
    // Given a frame mostly colour 9 with a few pixels of colour 0 (black) in one area
    qx::VideoState video = frame_with_lines(9);
    for (int x = 100; x < 102; ++x)
        video.framebuffer[static_cast<size_t>(20 * 320 + x)] = 0;
    const TermModel m = rendered(video, 80, 25);
    // Then the black, not the blue around it, shows in the half block for that area
    EXPECT_FALSE(units_in(m, 80, 25, rgb(qx::text_color(0))).empty());
}

}  // namespace

// The 256-colour palette: each colour as the nearest of the entries 16-255 in CIELAB.
namespace {

// The nearest entry for each colour of the SVGA256 driver's default palette, worked out apart
// from qx with the textbook formulas: sRGB decoded to linear light, to XYZ under D65 (white
// 0.95047, 1, 1.08883), to L*a*b*, the least Euclidean distance, the lower index on a tie, among
// xterm's cube (levels 0, 95, 135, 175, 215, 255) and grey ramp (8 + 10 k).
constexpr int kNearestForDriverPalette[256] = {
    16,  19,  34,  37,  124, 127, 130, 248, 240, 63,  83,  87,  203, 207, 227, 231,  //
    16,  233, 234, 236, 237, 238, 239, 241, 243, 244, 246, 247, 249, 252, 254, 231,  //
    21,  21,  93,  129, 201, 199, 198, 197, 196, 196, 208, 214, 226, 154, 118, 46,   //
    46,  47,  48,  49,  51,  39,  33,  20,  105, 141, 177, 177, 213, 212, 212, 211,  //
    210, 216, 215, 222, 228, 192, 156, 156, 120, 121, 121, 122, 123, 81,  75,  111,  //
    147, 147, 183, 183, 219, 218, 218, 217, 217, 224, 223, 223, 229, 193, 193, 193,  //
    157, 158, 158, 159, 159, 152, 153, 189, 17,  17,  17,  54,  53,  89,  89,  52,   //
    52,  52,  94,  94,  58,  64,  22,  22,  22,  22,  29,  29,  23,  24,  25,  17,   //
    60,  60,  96,  96,  96,  96,  96,  95,  95,  95,  95,  101, 101, 65,  65,  65,   //
    65,  65,  65,  23,  23,  24,  24,  60,  60,  60,  60,  96,  96,  96,  95,  95,   //
    95,  95,  241, 101, 101, 101, 65,  65,  65,  65,  66,  66,  66,  241, 59,  60,   //
    17,  17,  17,  53,  53,  53,  52,  52,  52,  52,  52,  58,  58,  58,  22,  22,   //
    22,  22,  23,  23,  23,  236, 234, 17,  235, 235, 235, 235, 236, 236, 235, 235,  //
    235, 236, 236, 237, 238, 237, 237, 237, 237, 237, 237, 237, 237, 236, 236, 235,  //
    236, 236, 236, 236, 236, 236, 236, 236, 236, 236, 237, 237, 238, 237, 237, 237,  //
    237, 237, 237, 237, 237, 237, 236, 236, 16,  16,  16,  16,  16,  16,  16,  16,   //
};

TEST(TtyPalette256, EachColourIsTheNearestOfTheSharedEntriesAsTheEyeSeesIt) {
    // Given the driver's default palette, the colours velaro's grid shows
    const auto driver = qx::load_driver_file("Svga256", {QX_BIN_DIR});
    ASSERT_EQ(driver.error, qx::DriverLoadError::None) << driver.detail;
    const auto& palette = driver.driver.modes.at(0).palette;
    ASSERT_EQ(palette.size(), 256u);
    // Then each maps to the entry the table gives, and the grid keeps 107 distinct colours
    std::set<int> distinct;
    for (int n = 0; n < 256; ++n) {
        const uint32_t c = qx::rgb_value(palette[static_cast<size_t>(n)]);
        EXPECT_EQ(qx::nearest_xterm256(c), kNearestForDriverPalette[n])
            << "colour " << n << " (" << std::hex << c << ")";
        distinct.insert(qx::nearest_xterm256(c));
    }
    EXPECT_EQ(distinct.size(), 107u);
    // And each shared entry is its own nearest, and no colour ever maps to the 16 system colours
    // (each terminal sets those itself)
    for (int i = 16; i < 256; ++i)
        EXPECT_EQ(qx::nearest_xterm256(qx::xterm256_rgb(i)), i);
    for (uint32_t r = 0; r < 256; r += 15)
        for (uint32_t g = 0; g < 256; g += 15)
            for (uint32_t b = 0; b < 256; b += 15)
                ASSERT_GE(qx::nearest_xterm256(r << 16 | g << 8 | b), 16);
    EXPECT_EQ(qx::xterm256_rgb(16), 0x000000u);
    EXPECT_EQ(qx::xterm256_rgb(196), 0xFF0000u);
    EXPECT_EQ(qx::xterm256_rgb(110), 0x87AFD7u);
    EXPECT_EQ(qx::xterm256_rgb(232), 0x080808u);
    EXPECT_EQ(qx::xterm256_rgb(255), 0xEEEEEEu);
}

}  // namespace
