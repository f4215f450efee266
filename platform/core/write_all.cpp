/*
 * Two loops that push a buffer through write until nothing is left, advancing past whatever each
 * call accepted. The first waits as long as it takes; the second gives up at a deadline and so
 * must keep write itself from blocking. An empty buffer succeeds without a write.
 */
#include "platform/core/write_all.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

namespace qx {

bool write_all(int fd, const void* data, size_t size, off_t offset) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, p, size) : ::pwrite(fd, p, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The result of poll is not needed: the next write tells whether there is room, and
            // reports an error if the descriptor has failed.
            pollfd wait{fd, POLLOUT, 0};
            ::poll(&wait, 1, 100);
            continue;
        }
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        // pwrite does not move the file position, so the offset is advanced by hand.
        if (offset >= 0) offset += n;
    }
    return true;
}

namespace {

// The monotonic clock keeps a change of the system time from stretching or cutting the budget.
int64_t now_ms() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

bool write_all_within(int fd, const void* data, size_t size, int budget_ms) noexcept {
    const int flags = fcntl(fd, F_GETFL);
    // Remembers whether the flag was changed here, so that a descriptor already non-blocking stays
    // so. The flag belongs to the open file description, which other processes may share, hence
    // the restoring below.
    const bool made_non_blocking =
        flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    const int64_t deadline = now_ms() + budget_ms;
    const auto* p = static_cast<const unsigned char*>(data);
    bool written = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int64_t left = deadline - now_ms();
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && left > 0) {
            pollfd wait{fd, POLLOUT, 0};
            ::poll(&wait, 1, static_cast<int>(left));
            continue;
        }
        if (n == 0) errno = EIO;
        written = false;
        break;
    }
    // The fcntl that restores the flags may overwrite the errno the caller is to read.
    const int saved_errno = errno;
    if (made_non_blocking) fcntl(fd, F_SETFL, flags);
    errno = saved_errno;
    return written;
}

}  // namespace qx
