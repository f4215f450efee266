// tirsen: a timing test for the counting loop of a letter scroller. It switches to graphics, runs
// the scroller's counters over a fixed message with a 10 ms pause per step until the message is
// done or a key is waiting, draws nothing, and returns to text mode.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/api/console.h"
#include "platform/api/graphics.h"
#include "platform/api/program.h"

// A test build can watch the counters; the program itself does nothing here.
#ifndef TIRSEN_STEP_DONE
#define TIRSEN_STEP_DONE(c1, c3, ac3, c4)
#endif
#ifndef TIRSEN_INNER_PASS
#define TIRSEN_INNER_PASS()
#endif

// Only its length is used. The Ñ is code page 437's 0xA5.
char texto[100] = " ESTO ES UNA PRUEBA DEL TAMA\xA5O DE CADENA ";

void muevel() {
    int16_t l = static_cast<int16_t>(std::strlen(texto));
    int16_t c1 = 640;
    int16_t x = 0;
    int16_t y = 0;
    int16_t r = 0;
    int16_t i = 0;
    int16_t finali = 8;
    int16_t c = 0;
    int16_t c3 = 0;
    int16_t ac3 = 0;
    int16_t c4 = 0;

    while (!(c3 == l || kbhit())) {
        x = 0;
        y = 0;
        finali = 8;
        i = 0;
        c = 0;
        delay(10);
        c1 = static_cast<int16_t>(c1 - 10);
        if (c1 < 0) {
            if (c1 > -640)
                r = 10;
            else
                r = static_cast<int16_t>(std::abs(c1) - 640);
            while (y < r) {
                TIRSEN_INNER_PASS();
                i++;
                if (i == finali) {
                    i = static_cast<int16_t>(finali - 8);
                    c3++;
                }
                x = static_cast<int16_t>(x + 10);
                if (x == 640) {
                    x = 0;
                    y = static_cast<int16_t>(y + 10);
                    c3 = ac3;
                    c = static_cast<int16_t>(c + 8);
                    i = c;
                    finali = static_cast<int16_t>(c + 8);
                }
                if (std::abs(c1) == x) break;
            }
            c4++;
        }
        if (c4 == 8) {
            c4 = 0;
            ac3++;
        }
        TIRSEN_STEP_DONE(c1, c3, ac3, c4);
    }
}

// tirsen holds a graphics screen: it may open a window.
const bool qx::graphics_program = true;

const qx::ProgramUsage kUsage = {
    "tirsen", "",
    "A timing test: holds a blank graphics screen for the 393 steps of a letter scroller's\n"
    "counting loop, 10 ms each, or until a key is pressed; that key is left unread. It takes\n"
    "no arguments.\n"};

int main(int argc, char* argv[]) {
    if (const auto status = qx::answer_standard_option(argc, argv, kUsage)) return *status;
    int16_t gdriver = DETECT;
    int16_t gmode = 0;  // initgraph writes the mode it chose
    initgraph(&gdriver, &gmode, "");
    muevel();
    closegraph();
}
