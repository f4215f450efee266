// velaro: a self-running graphics presentation. A grid of the 256 colours with a flashing walk to
// a randomly picked colour, a zoom and a giant countdown; three giant text banners scrolled
// through the text screen with the ROM font; then spiral passes until a key is pressed.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/api/console.h"
#include "platform/api/graphics.h"
#include "platform/api/program.h"

// The demo's state, alive for the whole run.
int16_t maxcol = 0;   // highest colour number of the graphics mode
int16_t dimx = 0;     // screen width in pixels
int16_t dimy = 0;     // screen height in pixels
int16_t centroX = 0;  // screen centre
int16_t centroY = 0;
double cuadra = 0;  // x offsets are multiplied by it so a circle stays round on a 4:3 monitor
double pi = 0;
double grad = 0;                // radians per degree
char mensaje[80] = {};          // the banner being shown, NUL-terminated
int16_t speed = 3;              // pause in ms after each banner scroll step
signed char f = 2;              // text rows between the screen rows of consecutive glyph rows
const uint8_t* pfar = nullptr;  // the 8 x 16 ROM font
const uint8_t* dir = nullptr;   // read position in the font while a glyph is loaded
char matriz[16] = {0};          // the glyph's 16 scan lines, shifted left per shown pixel column
char columna[16] = {0};         // the glyph pixel column being shown: 0x80 set, 0 clear

// The 256-colour driver's detection: mode 0 on every machine.
int16_t DetectVGA256() {
    int16_t Vid = 0;
    return Vid;
}

void Inicia_Graficos() {
    int16_t Gd = DETECT;
    int16_t Gm = 0;
    installuserdriver("Svga256", DetectVGA256);
    initgraph(&Gd, &Gm, "");
    maxcol = getmaxcolor();
    dimx = static_cast<int16_t>(getmaxx() + 1);
    dimy = static_cast<int16_t>(getmaxy() + 1);
    centroX = static_cast<int16_t>(dimx / 2);
    centroY = static_cast<int16_t>(dimy / 2);
    cuadra = (static_cast<double>(dimx) / static_cast<double>(dimy)) / (4.0 / 3.0);
    pi = 4 * std::atan(1.0);
    grad = pi / 180;
}

// Colour grid, flashing walk to a random colour, zoom and countdown.
void Muestra_256c() {
    const int16_t a_x = static_cast<int16_t>(dimx / 16);
    const int16_t a_y = static_cast<int16_t>(dimy / 16);
    int16_t x = 0, y = 0, col = 0, col_e = 0;
    int16_t x_x = 0, y_y = 0, X_x = 0, Y_y = 0;
    char c[5] = {};

    auto cell = [&](int16_t cx, int16_t cy) {
        bar(static_cast<int16_t>(cx * a_x), static_cast<int16_t>(cy * a_y),
            static_cast<int16_t>(cx * a_x + a_x), static_cast<int16_t>(cy * a_y + a_y));
    };

    if (maxcol == 255) {
        col = 0;
        for (y = 0; y < 16; y++) {
            for (x = 0; x < 16; x++) {
                setfillstyle(SOLID_FILL, col);
                cell(x, y);
                col++;
            }
        }
    }

    col = 0;
    col_e = static_cast<int16_t>((rand() % 2540) / 10 + 1);

    y = 0;
    while (y < 16 && col != col_e) {
        x = 0;
        while (x < 16 && col != col_e) {
            setfillstyle(SOLID_FILL, 1);
            cell(x, y);
            delay(50);
            setfillstyle(SOLID_FILL, col);
            cell(x, y);
            col++;
            x++;
        }
        y++;
    }

    // The zoom grows from the cell after the last visited one; its bounds are the fixed 320 x 200.
    setfillstyle(SOLID_FILL, col_e);
    x_x = static_cast<int16_t>(x * a_x);
    y_y = static_cast<int16_t>(y * a_y);
    X_x = static_cast<int16_t>(x * a_x + a_x);
    Y_y = static_cast<int16_t>(y * a_y + a_y);
    while (x_x > 0 || X_x < 320 || y_y > 0 || Y_y < 200) {
        bar(x_x, y_y, X_x, Y_y);
        if (x_x > 0) x_x--;
        if (X_x < 320) X_x++;
        if (y_y > 0) y_y--;
        if (Y_y < 200) Y_y++;
    }

    settextstyle(DEFAULT_FONT, HORIZ_DIR, 24);
    for (int16_t n = 5; n >= 0; n--) {
        for (int16_t k = 0; k < 5; k++) {
            setfillstyle(SOLID_FILL, 0);
            bar(0, 0, dimx, dimy);
            setfillstyle(SOLID_FILL, col_e);
            bar(0, 0, dimx, dimy);
        }
        // n is a digit 5 .. 0, but the compiler sizes "%d" for any 16-bit value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
        std::snprintf(c, sizeof c, "%d", n);
#pragma GCC diagnostic pop
        outtextxy(64, 4, c);
    }
}

void copy_cadena(char* destino, const char* origen) {
    while ((*destino++ = *origen++) != 0) {
    }
}

// The red band on columns 0 to 38 and the black band on columns 39 to 79, column by column.
void pone_atributos() {
    TextPtr p = text_memory();
    for (int16_t col = 0; col < 80; col++) {
        for (int16_t row = 0; row < 25; row++) {
            p[row * 160 + col * 2 + 1] = col < 39 ? 0x40 : 0x04;
        }
    }
}

// Moves the characters of the column p1 points into one cell left, on all 25 rows.
void corre_1izq(TextPtr p1) {
    for (int16_t row = 0; row < 25; row++) {
        p1[-2] = p1[0];
        p1 += 160;
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
// One scroll step: everything one column left, the new pixel column into column 79.
void imprime(const char* columna) {
    TextPtr p = text_memory();
    for (int16_t n = 1; n < 80; n++)
        corre_1izq(p + n * 2);
    for (int16_t i = 0; i < 16; i++) {
        const uint8_t ch = columna[i] != 0 ? 0xDB : 0x20;
        const int row = f * i;
        // Rows 25 and beyond lie outside the text screen.
        if (row < 25) p[row * 160 + 79 * 2] = ch;
        if (row + 1 < 25) p[(row + 1) * 160 + 79 * 2] = ch;
    }
}
#pragma GCC diagnostic pop

// Streams the glyph pixel columns of mensaje, one scroll step after every odd glyph-row update.
void muestra_mensaje(const uint8_t* buffer) {
    int16_t i = 0;
    int16_t si_no = 0;
    int16_t c1 = 0;
    int16_t c = 0;
    while (mensaje[i] != 0) {
        dir = buffer + 16 * static_cast<unsigned char>(mensaje[i]);
        i++;
        for (c = 0; c < 16; c++)
            matriz[c] = static_cast<char>(dir[c]);
        for (c1 = 0; c1 < 8; c1++) {
            for (c = 0; c < 16; c++) {
                columna[c] = static_cast<char>(matriz[c] & 0x80);
                matriz[c] = static_cast<char>(matriz[c] << 1);
                if (si_no % 2 != 0) {
                    imprime(columna);
                    delay(static_cast<unsigned>(speed));
                }
                si_no++;
            }
        }
    }
}

// One whole banner: text mode, the bands, the text scrolled through once, graphics again.
// Every text must fit mensaje with its NUL; the template makes that a compile-time fact.
template <std::size_t N>
int16_t texto_grande(const char (&texto)[N]) {
    static_assert(N <= sizeof mensaje, "a banner text must fit mensaje");
    copy_cadena(mensaje, texto);
    closegraph();
    pone_atributos();
    _setcursortype(_NOCURSOR);
    pfar = bios_font_address(0x06);
    muestra_mensaje(pfar);
    _setcursortype(_NORMALCURSOR);
    clrscr();
    Inicia_Graficos();
    return 0;
}

// One pass of the spiral: 179 arms, each erased segment by segment while the next one grows.
void Espiral() {
    double ia = 0, ir = 0, isin = 0, icos = 0, rlim = 0, r = 0;
    double c = 0, s = 0, old_c = 0, old_s = 0, ca = 0, old_ca = 0;
    int16_t old_col = 0, ang = 0, x = 0, y = 0, old_x = 0, old_y = 0;

    rlim = centroY * 2.5;
    ia = (rand() % 3600) / 10.0;
    ir = (rand() % 200) / 100.0 + 1;
    isin = std::sin(ia * grad);
    icos = std::cos(ia * grad);
    old_col = static_cast<int16_t>(rand() % 96 + 1);
    setcolor(old_col);
    cleardevice();
    for (ang = 1; ang < 180; ang++) {
        r = 0;
        // The start angles are the integers themselves, in radians.
        old_s = std::sin(ang - 1);
        s = std::sin(ang);
        old_c = std::cos(ang - 1);
        c = std::cos(ang);
        old_x = x = centroX;
        old_y = y = centroY;
        while (r < rlim) {
            moveto(old_x, old_y);
            old_ca = old_c;
            old_c = old_c * icos - old_s * isin;
            old_s = old_s * icos + old_ca * isin;
            old_x = static_cast<int16_t>(centroX + std::floor(r * old_c * cuadra + 0.5));
            old_y = static_cast<int16_t>(centroY + std::floor(r * old_s + 0.5));
            setcolor(0);
            lineto(old_x, old_y);
            moveto(x, y);
            ca = c;
            c = c * icos - s * isin;
            s = s * icos + ca * isin;
            x = static_cast<int16_t>(centroX + std::floor(r * c * cuadra + 0.5));
            y = static_cast<int16_t>(centroY + std::floor(r * s + 0.5));
            setcolor(old_col);
            lineto(x, y);
            r = r + ir;
        }
    }
}

// velaro draws on a graphics screen: it may open a window.
const bool qx::graphics_program = true;

const qx::ProgramUsage kUsage = {
    "velaro", "",
    "A self-running graphics demo: a grid of the 256 colours, a flashing walk to a random\n"
    "colour, a zoom and a giant countdown; three giant text banners; then a spiral animation\n"
    "until a key is pressed. It takes no arguments.\n"};

int main(int argc, char* argv[]) {
    if (const auto status = qx::answer_standard_option(argc, argv, kUsage)) return *status;
    Inicia_Graficos();
    while (kbhit())
        getch();  // type-ahead is thrown away
    Muestra_256c();
    texto_grande("Esto es solo una demostacion");
    texto_grande("de como puede ser nuestro");
    texto_grande("DEMO_DEMO_DEMO");
    while (!kbhit())
        Espiral();
    if (kbhit()) getch();
    closegraph();
}
