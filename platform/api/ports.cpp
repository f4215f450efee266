// outp and inp, and the access to the ports they need. QX_PORTS=sim keeps the port space in the
// process; QX_PORTS=direct reaches the real ports, but only those the kernel granted through
// ioperm: an in or out instruction on any other port would end the program with SIGSEGV, so such
// a use is refused with a message instead.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/api/console.h"
#include "platform/api/port_access.h"
#include "platform/core/error_line.h"
#include "platform/core/exit_status.h"
#include "platform/core/write_all.h"
#include "platform/hw/ports.h"
#include "platform/runtime/runtime.h"

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define QX_HAVE_PORT_IO 1
#endif

namespace qx {
namespace {

// One line on standard error, after whatever the program printed so far.
void complain(const std::string& text) {
    std::fflush(stdout);
    // kobrel's banner ends without a newline; in a terminal the line gets a line of its own.
    if (isatty(2)) write_all(2, "\n", 1);
    error_line("%s", text.c_str());
}

// Direct access is only ever attempted on a granted port.
void require_granted(io_port_t port) {
    if (port_access_granted(port)) return;
    char text[96] = {};
    std::snprintf(text, sizeof text, "port %X used without access to it (port_access not asked)",
                  static_cast<unsigned>(port));
    complain(text);
    Runtime::get().exit_now(kExitRefused);
}

}  // namespace
}  // namespace qx

int port_access(const uint16_t* ports, int count) {
    qx::Runtime& r = qx::Runtime::get();
    r.begin_call();
    std::string error;
    if (r.active_settings().ports == qx::PortsKind::Direct) {
        for (int i = 0; i < count; ++i) {
            if (!qx::request_port_access(ports[i], error)) {
                qx::complain(error);
                return qx::kExitRefused;
            }
        }
    }
    if (!qx::drop_privileges(error)) {
        qx::complain(error);
        return qx::kExitRefused;
    }
    return 0;
}

void outp(uint16_t port, uint8_t value) {
    qx::Runtime& r = qx::Runtime::get();
    r.begin_call();
    const int64_t start = r.now_ns();
    if (r.active_settings().ports == qx::PortsKind::Sim) {
        qx::sim_ports().write(port, value);
    } else {
        qx::require_granted(port);
#ifdef QX_HAVE_PORT_IO
        outb(value, port);
#endif
    }
    r.trace_log().event(start, "outp %04x %02x", port, value);
}

uint8_t inp(uint16_t port) {
    qx::Runtime& r = qx::Runtime::get();
    r.begin_call();
    const int64_t start = r.now_ns();
    uint8_t value = 0xFF;
    if (r.active_settings().ports == qx::PortsKind::Sim) {
        value = qx::sim_ports().read(port);
    } else {
        qx::require_granted(port);
#ifdef QX_HAVE_PORT_IO
        value = inb(port);
#endif
    }
    r.trace_log().event(start, "inp %04x %02x", port, value);
    return value;
}
