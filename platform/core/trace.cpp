#include "platform/core/trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/core/error_line.h"
#include "platform/core/planted_link.h"
#include "platform/core/quote.h"
#include "platform/core/write_all.h"

namespace qx {

namespace {

// Writes a line to a FIFO or a socket: a reader that has gone fails the write (EPIPE) instead of
// ending the program by SIGPIPE, which is held back for the while and taken back if this write
// raised it (one sent by someone else meanwhile stays for the program).
bool write_to_pipe(int fd, const char* line, size_t size) {
#ifdef __EMSCRIPTEN__
    return write_all(fd, line, size);
#else
    sigset_t pipe_signal, before, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &before);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool already = sigismember(&pending, SIGPIPE) == 1;
    const bool ok = write_all(fd, line, size);
    const int saved = errno;
    if (!ok && saved == EPIPE && !already) {
        const timespec now{};
        while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return ok;
#endif
}

}  // namespace

Trace::~Trace() {
    if (fd_ >= 0) close(fd_);
}

bool Trace::open(const std::string& path, std::string& error) {
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader without end.
    bool planted = false;
    fd_ = open_unless_planted(
        path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644, planted);
    if (fd_ < 0 && planted) {
        error = "'" + quoted(path) + "': " + kPlantedLinkReason;
        return false;
    }
    if (fd_ < 0) {
        const int open_errno = errno;
        struct stat st {};
        const bool fifo =
            open_errno == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        error = "'" + quoted(path) + "': " +
                (fifo ? std::string("a FIFO that no process reads") : std::strerror(open_errno));
        return false;
    }
    // Written lines wait for a slow reader rather than being lost.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
    struct stat st {};
    pipe_ = fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    path_ = path;
    return true;
}

void Trace::event(int64_t t_ns, const char* format, ...) {
    if (fd_ < 0) return;
    char line[512];
    int n =
        std::snprintf(line, sizeof line, "%lld.%03lld ", static_cast<long long>(t_ns / 1'000'000),
                      static_cast<long long>((t_ns / 1'000) % 1'000));
    va_list args;
    va_start(args, format);
    int m = std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n) - 1, format, args);
    va_end(args);
    if (m < 0) return;
    size_t len = std::strlen(line);
    line[len++] = '\n';
    // One write per line, so that lines stay whole.
    if (!(pipe_ ? write_to_pipe(fd_, line, len) : write_all(fd_, line, len))) {
        error_line("QX_TRACE: cannot write to '%s': %s; the trace ends here", quoted(path_).c_str(),
                   std::strerror(errno));
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace qx
