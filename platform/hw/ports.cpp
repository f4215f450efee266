// The I/O port space: the simulated latches (QX_PORTS=sim) and direct access granted by the kernel
// through ioperm (QX_PORTS=direct), with the privilege drop that follows it.
#include <errno.h>
#include <sys/auxv.h>
#include <unistd.h>
#ifndef __EMSCRIPTEN__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include <bitset>
#include <cstdio>
#include <cstring>

#include "platform/hw/ports.h"

#if defined(__i386__) || defined(__x86_64__)
#include <sys/io.h>
#define QX_HAVE_PORT_IO 1
#endif

namespace qx {
namespace {

std::bitset<65536> g_granted;

#ifndef __EMSCRIPTEN__
bool clear_capabilities() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, data) == 0;
}
#endif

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
    // The kernel's per-port grant covers the first 1024 ports; one above them takes the grant of
    // every port (the I/O privilege level), which asks for the same right.
    constexpr io_port_t kLastPerPort = 0x3FF;
    if ((port <= kLastPerPort ? ioperm(port, 1, 1) : iopl(3)) != 0) {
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

bool drop_privileges([[maybe_unused]] std::string& error) {
#ifdef __EMSCRIPTEN__
    return true;  // a program in a web page has no privileges to give up
#else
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
#endif
}

}  // namespace qx
