// The BIOS serial service (interrupt 14h) on host tty devices.
#pragma once

#include "platform/api/console.h"

namespace qx {

// Carries out the serial function in in.h.ah on the port in in.x.dx (0 = COM1, 1 = COM2; only
// COM2 stands for a device, the one QX_COM2 names). out holds AX as the BIOS leaves it (AH the
// line status, AL the modem status; 02h: AL the byte) and BL for 05h; the carry flag is set for
// a function it does not know. A set-up that fails returns the time-out bit and says why in one
// line on standard error.
void bios_serial(const REGS& in, REGS& out);

}  // namespace qx
