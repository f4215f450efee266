// outp and inp, and the access to the ports they need. QX_PORTS=sim keeps the port space in the
// process; QX_PORTS=direct reaches the real ports, but only those the kernel granted through
// ioperm: an in or out instruction on any other port would end the program with SIGSEGV, so such
// a use is refused with a message instead.
#include <errno.h>
#include <linux/capability.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "port_access.h"
#include "ports.h"
#include "runtime.h"

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define QX_HAVE_PORT_IO 1
#endif

namespace qx {
namespace {

enum { AccessRefused = 1 };

std::bitset<65536> g_granted;

// One line on standard error, after whatever the program printed so far.
void complain(const std::string& text) {
    std::fflush(stdout);
    // kobrel's banner ends without a newline; in a terminal the line gets a line of its own.
    std::fprintf(stderr, "%s%s: %s\n", isatty(2) ? "\n" : "", Runtime::get().program_name.c_str(),
                 text.c_str());
}

// Direct access is only ever attempted on a granted port.
void require_granted(io_port_t port) {
    if (port_access_granted(port)) return;
    char text[96] = {};
    std::snprintf(text, sizeof text, "port %X used without access to it (port_access not asked)",
                  static_cast<unsigned>(port));
    complain(text);
    Runtime::get().exit_now(AccessRefused);
}

bool clear_capabilities() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

SimPorts& sim_ports() {
    static SimPorts ports;
    return ports;
}

std::string port_refusal_text(io_port_t port, int err) {
    const char* cause = nullptr;
    switch (err) {
        case ENOSYS:
            cause = "the kernel offers no I/O port access (ENOSYS)";
            break;
        case EPERM:
            cause =
                "not permitted (EPERM): run as root or with CAP_SYS_RAWIO, or the kernel is "
                "locked down";
            break;
        case EINVAL:
            cause = "not a valid port range (EINVAL)";
            break;
        default:
            cause = std::strerror(err);
            break;
    }
    char text[160] = {};
    std::snprintf(text, sizeof text, "no access to port %X: %s", static_cast<unsigned>(port),
                  cause);
    return text;
}

bool request_port_access(io_port_t port, std::string& error) {
    if (g_granted.test(port)) return true;
#ifdef QX_HAVE_PORT_IO
    if (ioperm(port, 1, 1) != 0) {
        error = port_refusal_text(port, errno);
        return false;
    }
    g_granted.set(port);
    return true;
#else
    error = port_refusal_text(port, ENOSYS);
    return false;
#endif
}

bool port_access_granted(io_port_t port) {
    return g_granted.test(port);
}

bool drop_privileges(std::string& error) {
    // The kernel marks a start that raised ids or capabilities as secure.
    if (getauxval(AT_SECURE) == 0) return true;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    // The group first: once the user id is dropped, the group can no longer be changed.
    if (setresgid(gid, gid, gid) != 0) {
        error = std::string("cannot give up the set-group-ID privilege: ") + std::strerror(errno);
        return false;
    }
    if (setresuid(uid, uid, uid) != 0) {
        error = std::string("cannot give up the set-user-ID privilege: ") + std::strerror(errno);
        return false;
    }
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 || euid != uid ||
        suid != uid || egid != gid || sgid != gid) {
        error = "the privileges were not given up";
        return false;
    }
    // A start with file capabilities keeps them across the id change.
    if (!clear_capabilities()) {
        error = std::string("cannot give up the capabilities: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace qx

int port_access(const uint16_t* ports, int count) {
    qx::Runtime& r = qx::Runtime::get();
    r.begin_call();
    std::string error;
    if (r.settings.ports == qx::PortsKind::Direct) {
        for (int i = 0; i < count; ++i) {
            if (!qx::request_port_access(ports[i], error)) {
                qx::complain(error);
                return qx::AccessRefused;
            }
        }
    }
    if (!qx::drop_privileges(error)) {
        qx::complain(error);
        return qx::AccessRefused;
    }
    return 0;
}

void outp(uint16_t port, uint8_t value) {
    qx::Runtime& r = qx::Runtime::get();
    r.begin_call();
    const int64_t start = r.now_ns();
    if (r.settings.ports == qx::PortsKind::Sim) {
        qx::sim_ports().write(port, value);
    } else {
        qx::require_granted(port);
#ifdef QX_HAVE_PORT_IO
        outb(value, port);
#endif
    }
    r.trace.event(start, "outp %04x %02x", port, value);
}

uint8_t inp(uint16_t port) {
    qx::Runtime& r = qx::Runtime::get();
    r.begin_call();
    const int64_t start = r.now_ns();
    uint8_t value = 0xFF;
    if (r.settings.ports == qx::PortsKind::Sim) {
        value = qx::sim_ports().read(port);
    } else {
        qx::require_granted(port);
#ifdef QX_HAVE_PORT_IO
        value = inb(port);
#endif
    }
    r.trace.event(start, "inp %04x %02x", port, value);
    return value;
}
