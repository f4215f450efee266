// Access to the processor's I/O ports, for the programs that use outp and inp. A program asks for
// every port it will use once, before it touches any, so that a refusal is known up front.
#pragma once

#include <cstdint>

// Obtains access to ports[0] .. ports[count - 1]. With QX_PORTS=direct the kernel is asked for
// each; with QX_PORTS=sim access is always given. Then a set-user-ID start gives up its
// privileges. Returns 0 when the ports may be used; otherwise writes one line on standard error
// naming the port and the cause and returns the non-zero exit status to end with. Touches no port.
int port_access(const uint16_t* ports, int count);
