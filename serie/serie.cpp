// serie: sends one byte 0xFF over the second serial port for every key pressed, until ESC.
#include <cstdio>

#include "platform/api/console.h"
#include "platform/api/program.h"

namespace {

const qx::ProgramUsage kUsage = {
    "serie", "",
    "A serial key sender: sets up the second serial port (QX_COM2) at 110 bit/s, 8 data bits,\n"
    "no parity, one stop bit, and sends the byte 0xFF for every key until Esc. It takes no\n"
    "arguments.\n"};

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto status = qx::answer_standard_option(argc, argv, kUsage)) return *status;
    signed char key = 0;
    union REGS regs {};

    clrscr();
    // Extended initialisation: no break, no parity, one stop bit, 8 data bits, 110 bit/s, COM2.
    regs.h.ah = 0x04;
    regs.h.al = 0x00;
    regs.h.bh = 0x00;
    regs.h.bl = 0x00;
    regs.h.ch = 0x03;
    regs.h.cl = 0x00;
    regs.x.dx = 0x0001;
    int86(0x14, &regs, &regs);
    // The time-out bit says the port could not be opened or set up. (The data-ready bit says
    // nothing about that: it is clear on every sound line that has received nothing yet.)
    if (regs.h.ah & 0x80) {
        printf("\n ERROR de inicializaci\xA2n!!! \n");
        return 1;
    }
    for (;;) {
        key = static_cast<signed char>(getch());
        if (key == 27) break;
        regs.h.ah = 0x01;
        regs.h.al = 0xFF;
        regs.x.dx = 0x0001;
        int86(0x14, &regs, &regs);
        if (regs.h.ah & 0x80) printf("\n ERROR de escritura!!! \n");
    }
    return 0;
}
