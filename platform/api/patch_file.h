// Patching a saved game in place, all or nothing: either every patch is written and synced to
// disk, or the file is left as it was (its old bytes and its old length) as far as the system
// lets us. Used by dinero and bralto, which otherwise need only the standard library.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/core/write_all.h"

namespace qx {

struct BytePatch {
    off_t offset = 0;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

enum class PatchStep { None, Read, Grow, Write, Sync };

struct PatchFailure {
    PatchStep step = PatchStep::None;  // None: every patch is on disk
    int error = 0;                     // errno of the failed step
};

// Opens name for reading and writing when it is a regular file; returns the descriptor, or -1 with
// the reason in `reason`. A device, a FIFO or a folder is never opened for writing: the name is
// looked at before opening (opening a device can itself act on it) and the open file again after
// (the name may have changed in between). O_NONBLOCK keeps a FIFO from blocking meanwhile.
// A file that nobody may write (no write bit at all) is refused as read-only, by root too: root
// could write it, but its owner has plainly marked it as not to be changed.
inline int open_regular_file(const char* name, const char*& reason) {
    constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
    struct stat before {};
    struct stat opened {};
    int fd = -1;
    reason = nullptr;
    if (stat(name, &before) != 0) {
        reason = strerror(errno);
    } else if (!S_ISREG(before.st_mode)) {
        reason = "no es un fichero regular";
    } else if ((before.st_mode & kAnyWrite) == 0) {
        reason = "read-only";
    } else if ((fd = open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) < 0) {
        reason = strerror(errno);
    } else if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        reason = "no es un fichero regular";
    } else if ((opened.st_mode & kAnyWrite) == 0) {
        reason = "read-only";
    } else if (int flags = fcntl(fd, F_GETFL);
               flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = strerror(errno);
    }
    if (reason != nullptr && fd >= 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Writes the patches in order into the regular file open on fd. A file shorter than the last
// patched byte is first grown to that length (the gap reads as zeros, as a write past the end
// would leave it), so that a file size limit refuses the patch before any byte changes. When a
// write or the sync fails, the bytes already written are put back and the file cut to its old
// length before returning the failure.
inline PatchFailure write_patches(int fd, const BytePatch* patches, size_t count) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return {PatchStep::Read, errno};
    const off_t old_size = st.st_size;
    off_t end = old_size;
    std::vector<std::vector<uint8_t>> originals(count);
    for (size_t i = 0; i < count; ++i) {
        const BytePatch& p = patches[i];
        if (p.offset + static_cast<off_t>(p.size) > end)
            end = p.offset + static_cast<off_t>(p.size);
        originals[i].assign(p.size, 0);
        size_t done = 0;
        while (done < p.size) {
            const ssize_t n = pread(fd, originals[i].data() + done, p.size - done,
                                    p.offset + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return {PatchStep::Read, errno};
            if (n == 0) break;  // past the end: those bytes are zeros once the file grows
            done += static_cast<size_t>(n);
        }
    }
    if (end > old_size && ftruncate(fd, end) != 0) return {PatchStep::Grow, errno};

    auto undo = [&](size_t written) {
        for (size_t i = 0; i < written; ++i)
            write_all(fd, originals[i].data(), originals[i].size(), patches[i].offset);
        if (end > old_size) (void)ftruncate(fd, old_size);
        (void)fsync(fd);
    };
    for (size_t i = 0; i < count; ++i) {
        if (!write_all(fd, patches[i].bytes, patches[i].size, patches[i].offset)) {
            const int error = errno;
            undo(i + 1);  // the failed patch may have landed in part
            return {PatchStep::Write, error};
        }
    }
    if (fsync(fd) != 0) {
        const int error = errno;
        undo(count);
        return {PatchStep::Sync, error};
    }
    return {};
}

}  // namespace qx
