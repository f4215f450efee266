#include "platform/core/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/core/write_all.h"

namespace qx {

Trace::~Trace() {
    if (fd_ >= 0) close(fd_);
}

bool Trace::open(const std::string& path, std::string& error) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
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
    write_all(fd_, line, len);
}

}  // namespace qx
