// Writing a whole buffer to a descriptor, whatever the system cuts it into.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace qx {

// Writes all size bytes of data to fd (at offset when it is not negative, with pwrite), going on
// after short writes and interrupted calls and waiting for room on a non-blocking descriptor.
// False with errno set when the descriptor fails or takes nothing (EIO). Async-signal-safe.
bool write_all(int fd, const void* data, size_t size, off_t offset = -1) noexcept;

// Writes all of data within about budget_ms, however the reader keeps up: for the last bytes of a
// program that is ending, which a terminal that has stopped reading (flow stopped, a stalled
// link) must not hold up. The descriptor is made non-blocking for the while and put back after;
// what cannot be written by the deadline is given up (false, errno EAGAIN). Async-signal-safe.
bool write_all_within(int fd, const void* data, size_t size, int budget_ms) noexcept;

}  // namespace qx
