// Patching a saved game in place, all or nothing: either every patch is written and synced to
// disk, or the file is left as it was (its old bytes and its old length) as far as the system
// lets us. Used by dinero and bralto, which otherwise need only the standard library.
//
// From the first change to the end of the sync, or of the undo, every signal that can be held
// back is: Ctrl+C, SIGTERM or SIGHUP then ends the program just after, with the file whole. Only
// SIGKILL and a power loss can still cut a patch short.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/quote.h"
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

    // When putting the file back failed as well: what may be left changed.
    int undo_error = 0;  // errno of the undo's first failure; 0: the file is as it was
    std::vector<size_t> left_written;  // the patches whose old bytes could not be put back
    off_t grown_from = -1;             // still grown from this length...
    off_t grown_to = -1;               // ...to this one (-1: not grown)
    bool undo_unsynced = false;        // the undo is written but could not be synced
};

namespace detail {

inline PatchFailure failed(PatchStep step, int error) {
    PatchFailure f;
    f.step = step;
    f.error = error;
    return f;
}

// Holds back every signal that can be held while it lives; those that arrive meanwhile are
// delivered when it ends.
class SignalHold {
public:
    SignalHold() {
        sigset_t all;
        sigfillset(&all);
        held_ = sigprocmask(SIG_BLOCK, &all, &before_) == 0;
    }
    ~SignalHold() {
        if (held_) sigprocmask(SIG_SETMASK, &before_, nullptr);
    }
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;

private:
    sigset_t before_{};
    bool held_ = false;
};

}  // namespace detail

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
// length before returning the failure; when that fails too, the failure says what is left.
inline PatchFailure write_patches(int fd, const BytePatch* patches, size_t count) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return detail::failed(PatchStep::Read, errno);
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
            if (n < 0) return detail::failed(PatchStep::Read, errno);
            if (n == 0) break;  // past the end: those bytes are zeros once the file grows
            done += static_cast<size_t>(n);
        }
    }
    // From the first change on, no signal may leave the file half patched.
    const detail::SignalHold hold;
    if (end > old_size && ftruncate(fd, end) != 0) return detail::failed(PatchStep::Grow, errno);

    auto fail = [&](PatchStep step, int error, size_t written) {
        PatchFailure f = detail::failed(step, error);
        auto note = [&](int e) {
            if (f.undo_error == 0) f.undo_error = e;
        };
        std::vector<size_t> not_put_back;
        for (size_t i = 0; i < written; ++i) {
            if (!write_all(fd, originals[i].data(), originals[i].size(), patches[i].offset)) {
                note(errno);
                not_put_back.push_back(i);
            }
        }
        const bool cut = end <= old_size || ftruncate(fd, old_size) == 0;
        if (!cut) {
            note(errno);
            f.grown_from = old_size;
            f.grown_to = end;
        }
        // Wholly past the old end, a patch goes with the cut.
        for (const size_t i : not_put_back)
            if (!cut || patches[i].offset < old_size) f.left_written.push_back(i);
        if (fsync(fd) != 0) {
            note(errno);
            f.undo_unsynced = true;
        }
        return f;
    };
    for (size_t i = 0; i < count; ++i) {
        if (!write_all(fd, patches[i].bytes, patches[i].size, patches[i].offset))
            return fail(PatchStep::Write, errno, i + 1);  // the failed patch may be there in part
    }
    if (fsync(fd) != 0) return fail(PatchStep::Sync, errno, count);
    return {};
}

// The failure as one line in the patchers' words, without the program's name: what could not be
// done to the file named `name` and why, and when the undo failed too, that the file may now be
// changed and how.
inline std::string describe_patch_failure(const char* name, const PatchFailure& f,
                                          const BytePatch* patches) {
    const char* verb = f.step == PatchStep::Sync   ? "guardar en disco"
                       : f.step == PatchStep::Read ? "leer"
                                                   : "escribir en";
    std::string line =
        std::string("no se pudo ") + verb + " '" + quoted(name) + "': " + strerror(f.error);
    if (f.undo_error == 0) return line;
    line += std::string("; tampoco se pudo deshacer (") + strerror(f.undo_error) +
            "): el fichero puede haber cambiado:";
    const char* sep = " ";
    for (const size_t i : f.left_written) {
        const BytePatch& p = patches[i];
        line += sep + std::to_string(p.size) +
                (p.size == 1 ? " byte escrito en " : " bytes escritos en ") +
                std::to_string(static_cast<long long>(p.offset));
        sep = ", ";
    }
    if (f.grown_to >= 0) {
        line += sep + std::string("alargado de ") +
                std::to_string(static_cast<long long>(f.grown_from)) + " a " +
                std::to_string(static_cast<long long>(f.grown_to)) + " bytes";
        sep = ", ";
    }
    if (f.undo_unsynced) line += sep + std::string("lo deshecho puede no estar en disco");
    return line;
}

}  // namespace qx
