// Software interrupts: the BIOS services the programs call through int86.
#include "platform/api/bios_serial.h"
#include "platform/api/console.h"
#include "platform/runtime/runtime.h"

int int86(int interrupt, union REGS* in, union REGS* out) {
    qx::Runtime::get().begin_call();
    REGS result = *in;  // in and out may be one block
    result.x.cflag = 0;
    if (interrupt == 0x14)
        qx::bios_serial(*in, result);
    else
        result.x.cflag = 1;  // no such service here: AX as it was, carry set
    *out = result;
    return result.x.ax;
}
