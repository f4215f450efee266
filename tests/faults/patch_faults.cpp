// The fault plan of the patchers' test builds (dinero_faults, bralto_faults): this file takes the
// place of the C library's pread, pwrite, ftruncate, fallocate and fsync in them, which the
// patchers use on the saved game alone. QX_TEST_PATCH_FAULTS holds comma-separated items
// "call#n=what", n counting that call's uses over the whole run from 1. When what is an errno
// name (EIO, ENOSPC, EFBIG, EDQUOT, EOPNOTSUPP) the n-th call fails with it without being made;
// when it is a signal name (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGSTOP) the signal is sent
// to the program just before the call is made, as if it arrived between two system calls
// (SIGSTOP stops it there until the test sends SIGCONT: the test can act on the file meanwhile).
// "SIGSTOP+EIO" does both: the call fails once the program goes on. "pwrite#n=SHORT" makes a
// short write: only the first half of the bytes (rounded down, so none of one byte) is written,
// and that count returned, as a disk that fills up mid-write does. Every other call is made as
// asked.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

struct Fault {
    int error = 0;
    int signal = 0;
    bool short_write = false;
};

int errno_named(const std::string& name) {
    static const std::map<std::string, int> names = {{"EIO", EIO},
                                                     {"ENOSPC", ENOSPC},
                                                     {"EFBIG", EFBIG},
                                                     {"EDQUOT", EDQUOT},
                                                     {"EOPNOTSUPP", EOPNOTSUPP}};
    const auto it = names.find(name);
    return it == names.end() ? 0 : it->second;
}

int signal_named(const std::string& name) {
    static const std::map<std::string, int> names = {{"SIGINT", SIGINT},   {"SIGTERM", SIGTERM},
                                                     {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},
                                                     {"SIGUSR1", SIGUSR1}, {"SIGSTOP", SIGSTOP}};
    const auto it = names.find(name);
    return it == names.end() ? 0 : it->second;
}

// "pwrite#2" -> the fault planned for it.
std::map<std::string, Fault> read_plan() {
    std::map<std::string, Fault> plan;
    const char* text = std::getenv("QX_TEST_PATCH_FAULTS");
    std::string rest = text ? text : "";
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) std::abort();  // a slip in the test's own plan
        Fault fault;
        std::string what = item.substr(eq + 1);
        if (const size_t plus = what.find('+'); plus != std::string::npos) {
            fault.signal = signal_named(what.substr(0, plus));
            fault.error = errno_named(what.substr(plus + 1));
            if (fault.signal == 0 || fault.error == 0) std::abort();
        } else if (what == "SHORT") {
            fault.short_write = true;
        } else {
            fault = {errno_named(what), signal_named(what)};
            if (fault.error == 0 && fault.signal == 0) std::abort();
        }
        plan[item.substr(0, eq)] = fault;
    }
    return plan;
}

// Before each call: sends the planned signal, and returns the planned errno (0: make the call);
// short_write, when given, tells whether the call is to be a short write.
int planned(const char* call, bool* short_write = nullptr) {
    static const std::map<std::string, Fault> plan = read_plan();
    static std::map<std::string, int> uses;
    const auto it = plan.find(std::string(call) + "#" + std::to_string(++uses[call]));
    if (it == plan.end()) return 0;
    if (it->second.signal != 0) raise(it->second.signal);
    if (short_write != nullptr) *short_write = it->second.short_write;
    return it->second.error;
}

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buf, size_t size, off_t offset) {
    if (const int e = planned("pread")) {
        errno = e;
        return -1;
    }
    return syscall(SYS_pread64, fd, buf, size, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t size, off_t offset) {
    bool short_write = false;
    if (const int e = planned("pwrite", &short_write)) {
        errno = e;
        return -1;
    }
    if (short_write && size / 2 == 0) return 0;
    return syscall(SYS_pwrite64, fd, buf, short_write ? size / 2 : size, offset);
}

int ftruncate(int fd, off_t length) {
    if (const int e = planned("ftruncate")) {
        errno = e;
        return -1;
    }
    return static_cast<int>(syscall(SYS_ftruncate, fd, length));
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    if (const int e = planned("fallocate")) {
        errno = e;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length));
}

int fsync(int fd) {
    if (const int e = planned("fsync")) {
        errno = e;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

}  // extern "C"
