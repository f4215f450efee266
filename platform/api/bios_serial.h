// The BIOS serial service (interrupt 14h) on host tty devices.
#pragma once

#include "platform/api/console.h"

namespace qx {

// Carries out the serial function in in.h.ah on the port in in.x.dx (0 = COM1, 1 = COM2; only
// COM2 stands for a device, the one QX_COM2 names): 04h, the extended set-up (AH the line status,
// AL the modem status), and 01h, the send of the byte in AL (AH the line status, bit 7 set when
// it could not be sent). Any other function sets the carry flag and leaves AX as it was. A set-up
// that fails returns the time-out bit and says why in one line on standard error.
void bios_serial(const REGS& in, REGS& out);

}  // namespace qx
