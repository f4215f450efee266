#include "platform/core/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/core/error_line.h"
#include "platform/core/quote.h"
#include "platform/core/write_all.h"

namespace qx {

Trace::~Trace() {
    if (fd_ >= 0) close(fd_);
}

bool Trace::open(const std::string& path, std::string& error) {
    // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader without end.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                 0644);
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
    if (!write_all(fd_, line, len)) {
        error_line("QX_TRACE: cannot write to '%s': %s; the trace ends here", quoted(path_).c_str(),
                   std::strerror(errno));
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace qx
