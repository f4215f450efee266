#include "platform/output/gif_slots.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/output/gif_record.h"
#include "platform/output/gif_write.h"

namespace qx {
namespace gif_slots {
namespace {

struct Slot {
    std::atomic<int> fd{-1};
    std::atomic<int64_t> end{0};
    std::atomic<const char*> before{nullptr};
    std::atomic<int64_t> before_size{0};
};
constexpr int kSlots = 4;
Slot g_slots[kSlots];
static_assert(std::atomic<int64_t>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

// A slot is reserved (-2, which the handler passes over) before its end is set, so that the
// handler never pairs a file with another one's end.
int take(int fd, int64_t end) noexcept {
    for (int i = 0; i < kSlots; ++i) {
        int expected = -1;
        if (!g_slots[i].fd.compare_exchange_strong(expected, -2)) continue;
        g_slots[i].end.store(end);
        g_slots[i].fd.store(fd);
        return i;
    }
    return -1;
}

void note_end(int& slot, int fd, int64_t end) noexcept {
    if (slot < 0) {
        slot = take(fd, end);
    } else {
        g_slots[slot].end.store(end);
    }
}

void keep_before(int slot, const char* bytes, int64_t size) noexcept {
    if (slot < 0) return;
    g_slots[slot].before_size.store(size);
    g_slots[slot].before.store(bytes);
}

void forget_before(int slot) noexcept {
    if (slot >= 0) g_slots[slot].before.store(nullptr);
}

void release(int slot) noexcept {
    if (slot < 0) return;
    g_slots[slot].fd.store(-1);
    g_slots[slot].before.store(nullptr);
}

bool pwrite_all(int fd, const char* data, size_t size, int64_t offset) noexcept {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

void put_trailer_back(int fd, int64_t end) noexcept {
    const int saved = errno;
    if (ftruncate(fd, end + 1) != 0) {
        // A device (/dev/full, a pipe's other end) cannot be cut; the trailer is all there is.
    }
    const char trailer = kGifTrailer;
    pwrite_all(fd, &trailer, 1, end);
    errno = saved;
}

void put_back_before(int fd, const char* bytes, int64_t size) noexcept {
    const int saved = errno;
    pwrite_all(fd, bytes, static_cast<size_t>(size), 0);
    if (ftruncate(fd, size) != 0) {
        // A device cannot be cut: what follows the trailer is never read.
    }
    errno = saved;
}

}  // namespace gif_slots

void gif_recordings_emergency_end() noexcept {
    for (auto& slot : gif_slots::g_slots) {
        const int fd = slot.fd.load();
        if (fd < 0) continue;
        const char* before = slot.before.load();
        if (before)
            gif_slots::put_back_before(fd, before, slot.before_size.load());
        else
            gif_slots::put_trailer_back(fd, slot.end.load());
    }
}

}  // namespace qx
