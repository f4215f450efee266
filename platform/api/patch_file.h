// Patching a saved game in place, all or nothing: either every patch is written and synced to
// disk, or the file is left as it was (its old bytes and its old length) as far as the system
// lets us. Used by dinero and bralto, which otherwise need only the standard library.
//
// Two patchers on one file queue: each holds an exclusive advisory lock (flock) on it from before
// it looks at the file's length until the file is closed. A program that does not lock may still
// write the file meanwhile: a file is only ever grown, never cut below a length someone else gave
// it (a run that grew nothing cuts nothing), and the undo takes back only what this run changed:
// a byte another program has changed since this run wrote it keeps that program's value. Once
// the lock is held, the name is checked to still be the file opened (a program that writes a new
// copy and renames it over the name leaves the old file unlinked): if not, it is opened again.
//
// From the first change to the end of the sync, or of the undo, every signal that can be held
// back is: Ctrl+C, SIGTERM or SIGHUP then ends the program just after, with the file whole. Only
// SIGKILL and a power loss can still cut a patch short.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

enum class PatchStep { None, Open, Lock, Read, Grow, Write, Sync };

struct PatchFailure {
    PatchStep step = PatchStep::None;  // None: every patch is on disk
    int error = 0;                     // errno of the failed step
    // Open: why the name could not be opened again (it no longer is the file opened, as another
    // program that writes a new copy and renames it over the name leaves it), or nullptr when it
    // was replaced again each time it was opened.
    const char* reason = nullptr;

    // After a failed grow, write or sync: what the undo left. All of it empty, false or -1: the
    // file is as it was.
    int undo_error = 0;                // errno of the undo's first failure; 0: none failed
    std::vector<size_t> left_written;  // the patches whose bytes may still be in the file
    off_t grown_from = -1;             // still grown from this length...
    off_t grown_to = -1;               // ...to this one (-1: not grown)
    bool undo_unsynced = false;        // the undo is written but could not be synced
    // The file was longer than this run made it when the undo came (another program wrote past
    // it meanwhile): its length then. Nothing was cut, and nothing past the old end touched.
    off_t grew_meanwhile_to = -1;
    // The bytes that another program changed after this run wrote them: left as that program
    // wrote them, offsets in the file.
    std::vector<off_t> changed_meanwhile;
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

namespace detail {

// Reads up to size bytes at offset into out; the bytes read (fewer at the end of the file), or -1
// with errno set.
inline ssize_t read_at(int fd, uint8_t* out, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// The length a refused grow from `from` towards `to` left the file at: fallocate may have got
// part of the way (with zeros) before it gave up. A longer file that holds anything but zeros
// past `from`, or that is longer than `to`, was made so by another program: `from`.
inline off_t length_a_refused_grow_left(int fd, off_t from, off_t to) {
    struct stat now {};
    if (fstat(fd, &now) != 0 || now.st_size <= from || now.st_size > to) return from;
    std::vector<uint8_t> part(static_cast<size_t>(now.st_size - from));
    if (read_at(fd, part.data(), part.size(), from) != static_cast<ssize_t>(part.size()))
        return from;
    const bool zeros = std::all_of(part.begin(), part.end(), [](uint8_t b) { return b == 0; });
    return zeros ? now.st_size : from;
}

// Grows the file from `from` to `to` bytes unless it is already that long, so that a file
// another program has meanwhile made longer keeps its length: fallocate never shrinks a file.
// Where the file system cannot allocate ahead, a zero byte is written at `to` - 1 while the file
// holds no byte there yet: a write never shortens a file, as setting its length would if another
// program made it longer in between (and that byte is the last one patched anyway). `made` is
// the length this run made the file: `from` when it grew nothing. 0, or the errno of the failure.
inline int grow_file(int fd, off_t from, off_t to, off_t& made) {
    made = from;
    int r = 0;
    do {
        r = fallocate(fd, 0, from, to - from);
    } while (r != 0 && errno == EINTR);
    if (r == 0) {
        made = to;
        return 0;
    }
    const int error = errno;
    if (error != EOPNOTSUPP && error != ENOSYS) {
        made = length_a_refused_grow_left(fd, from, to);
        return error;
    }
    uint8_t last = 0;
    const ssize_t n = read_at(fd, &last, 1, to - 1);
    if (n < 0) return errno;
    if (n == 1) return 0;  // already that long: another program made it so
    last = 0;
    if (!write_all(fd, &last, 1, to - 1)) return errno;
    made = to;
    return 0;
}

// One patch as it was before the run and as the run meant to write it.
struct PatchUndo {
    const BytePatch& patch;
    const std::vector<uint8_t>& original;
};

// Puts back the old bytes of the patch's part from file offset lo to hi, byte by byte where the
// file still holds this run's byte: a byte that already holds its old value needs nothing, and
// one that holds neither was written by someone else since and is left alone (its offset added
// to `theirs`). When the file cannot be read, the old bytes are written over the whole part. 1
// when something was written, 0 when nothing needed to be, -1 with errno set when a write failed.
inline int put_back(int fd, const PatchUndo& u, off_t lo, off_t hi, std::vector<off_t>& theirs) {
    if (hi <= lo) return 0;
    const size_t first = static_cast<size_t>(lo - u.patch.offset);
    const size_t size = static_cast<size_t>(hi - lo);
    const uint8_t* mine = u.patch.bytes + first;
    const uint8_t* old = u.original.data() + first;
    std::vector<uint8_t> now(size);
    const ssize_t n = read_at(fd, now.data(), size, lo);
    if (n < 0) return write_all(fd, old, size, lo) ? 1 : -1;
    bool changed = false;
    for (size_t k = 0; k < static_cast<size_t>(n); ++k) {
        if (now[k] == mine[k] && now[k] != old[k]) {
            now[k] = old[k];
            changed = true;
        } else if (now[k] != mine[k] && now[k] != old[k]) {
            theirs.push_back(lo + static_cast<off_t>(k));
        }
    }
    if (!changed) return 0;
    return write_all(fd, now.data(), static_cast<size_t>(n), lo) ? 1 : -1;
}

// Whether the patch's part from lo to hi may still hold bytes this run wrote (any byte there that
// is this run's and not the old one; when it cannot be read, it may).
inline bool holds_mine(int fd, const PatchUndo& u, off_t lo, off_t hi) {
    if (hi <= lo) return false;
    const size_t first = static_cast<size_t>(lo - u.patch.offset);
    const size_t size = static_cast<size_t>(hi - lo);
    std::vector<uint8_t> now(size);
    const ssize_t n = read_at(fd, now.data(), size, lo);
    if (n < 0) return true;
    for (size_t k = 0; k < static_cast<size_t>(n); ++k)
        if (now[k] == u.patch.bytes[first + k] && now[k] != u.original[first + k]) return true;
    return false;
}

}  // namespace detail

namespace detail {

// How many times the file is opened again when the name turns out to be another file once the
// lock is held, before the patch is given up.
inline constexpr int kReopens = 8;

// Takes the exclusive lock on fd, the file opened as `name`, and makes sure the name still is
// that file once the lock is held: a program that writes a new copy under its lock and renames
// it over the name leaves fd on the old, unlinked file. Then the name is opened again (fd
// replaced; as open_regular_file opens it), at most kReopens times.
inline PatchFailure lock_at_name(int& fd, const char* name) {
    for (int reopened = 0;; ++reopened) {
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return failed(PatchStep::Lock, errno);
        }
        struct stat mine {};
        struct stat named {};
        if (fstat(fd, &mine) != 0) return failed(PatchStep::Read, errno);
        if (stat(name, &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
            return {};
        PatchFailure f = failed(PatchStep::Open, 0);
        if (reopened == kReopens) return f;  // replaced every time: reason nullptr
        const int again = open_regular_file(name, f.reason);
        if (again < 0) return f;
        close(fd);
        fd = again;
    }
}

}  // namespace detail

// Writes the patches in order into the regular file open on fd as `name`, under an exclusive
// lock on it (flock, waited for; held until fd is closed). Once the lock is held, a name that is
// no longer the file opened (replaced meanwhile by a new copy) is opened again, and fd is then
// the new descriptor. A file shorter than the last patched byte is first grown to that length
// (the gap reads as zeros, as a write past the end would leave it), so that a full disk or a
// file size limit refuses the patch before any byte changes; a file that is already as long, or
// that another program has made longer since it was looked at, keeps its length. When the grow,
// a write or the sync fails, the undo puts back the bytes this run wrote that still hold its
// values, and cuts off only what this run added (nothing when it added nothing, or when the file
// is by then longer than this run made it), before returning the failure, which says what the
// undo could not put back and which bytes another program changed meanwhile.
inline PatchFailure write_patches(int& fd, const char* name, const BytePatch* patches,
                                  size_t count) {
    if (PatchFailure f = detail::lock_at_name(fd, name); f.step != PatchStep::None) return f;
    struct stat st {};
    if (fstat(fd, &st) != 0) return detail::failed(PatchStep::Read, errno);
    const off_t old_size = st.st_size;
    off_t end = old_size;
    std::vector<std::vector<uint8_t>> originals(count);
    for (size_t i = 0; i < count; ++i) {
        const BytePatch& p = patches[i];
        end = std::max(end, p.offset + static_cast<off_t>(p.size));
        // Past the end, the old bytes are the zeros the file reads as once grown.
        originals[i].assign(p.size, 0);
        if (detail::read_at(fd, originals[i].data(), p.size, p.offset) < 0)
            return detail::failed(PatchStep::Read, errno);
    }
    // From the first change on, no signal may leave the file half patched.
    const detail::SignalHold hold;
    off_t made = old_size;  // the length this run made the file

    // The undo after a failure with `written` patches begun.
    auto undo = [&](PatchStep step, int error, size_t written) {
        PatchFailure f = detail::failed(step, error);
        auto note = [&](int e) {
            if (f.undo_error == 0) f.undo_error = e;
        };
        // The old end is cut again only where this run grew the file, and only while the file
        // is no longer than this run made it: a run that grew nothing cuts nothing.
        bool cut = true;  // nothing past the old end is left to put back
        bool past_old_end_left_alone = false;
        bool cut_made = false;
        if (end > old_size) {
            struct stat now {};
            if (fstat(fd, &now) != 0) {
                note(errno);
                if (made > old_size) {
                    cut = false;
                    f.grown_from = old_size;
                    f.grown_to = made;
                } else {
                    past_old_end_left_alone = true;
                }
            } else if (now.st_size > made) {
                if (now.st_size > old_size) f.grew_meanwhile_to = now.st_size;
                past_old_end_left_alone = true;
            } else if (now.st_size > old_size) {
                cut_made = ftruncate(fd, old_size) == 0;
                if (!cut_made) {
                    note(errno);
                    cut = false;
                    f.grown_from = old_size;
                    f.grown_to = made;
                }
            }
        }
        bool changed = false;  // the undo changed something, which must reach the disk too
        auto put = [&](const detail::PatchUndo& u, off_t lo, off_t hi) {
            const int r = detail::put_back(fd, u, lo, hi, f.changed_meanwhile);
            if (r < 0) note(errno);
            changed = changed || r != 0;
            return r >= 0;
        };
        for (size_t i = 0; i < written; ++i) {
            const detail::PatchUndo u{patches[i], originals[i]};
            const off_t lo = patches[i].offset;
            const off_t hi = lo + static_cast<off_t>(patches[i].size);
            const off_t split = std::clamp(old_size, lo, hi);
            // Below the old end: put back. Past it: gone with the cut, put back when the cut
            // failed, and left alone in a file another program has made longer.
            bool left = !put(u, lo, split);
            if (past_old_end_left_alone)
                left = detail::holds_mine(fd, u, split, hi) || left;
            else if (!cut)
                left = !put(u, split, hi) || left;
            if (left) f.left_written.push_back(i);
        }
        if ((changed || cut_made) && fsync(fd) != 0) {
            note(errno);
            f.undo_unsynced = true;
        }
        return f;
    };
    if (end > old_size) {
        if (const int e = detail::grow_file(fd, old_size, end, made); e != 0)
            return undo(PatchStep::Grow, e, 0);  // a grow may have got part of the way
    }
    for (size_t i = 0; i < count; ++i) {
        if (!write_all(fd, patches[i].bytes, patches[i].size, patches[i].offset))
            return undo(PatchStep::Write, errno, i + 1);  // the failed patch may be there in part
    }
    if (fsync(fd) != 0) return undo(PatchStep::Sync, errno, count);
    return {};
}

// The failure as one line in the patchers' words, without the program's name: what could not be
// done to the file named `name` and why; after a failed grow, write or sync, whether the file
// was left as it was, and when the undo could not put everything back, that the file may now be
// changed and how.
inline std::string describe_patch_failure(const char* name, const PatchFailure& f,
                                          const BytePatch* patches) {
    if (f.step == PatchStep::Open) {
        const std::string named = "'" + quoted(name) + "'";
        if (f.reason == nullptr)
            return "no se pudo bloquear " + named +
                   ": otro programa lo sustituyo por otro fichero cada vez que se abrio de nuevo";
        return "no se pudo abrir de nuevo " + named +
               ", que ya no es el fichero abierto: " + f.reason;
    }
    const char* verb = f.step == PatchStep::Sync   ? "guardar en disco"
                       : f.step == PatchStep::Read ? "leer"
                       : f.step == PatchStep::Lock ? "bloquear"
                                                   : "escribir en";
    std::string line =
        std::string("no se pudo ") + verb + " '" + quoted(name) + "': " + strerror(f.error);
    if (f.step == PatchStep::Lock || f.step == PatchStep::Read) return line;  // nothing changed
    // "1 byte en 10642", "2 bytes en 10642, 10643": the bytes another program changed after
    // this run wrote them, which the undo left as that program wrote them.
    std::string theirs;
    for (const off_t at : f.changed_meanwhile)
        theirs += (theirs.empty() ? "" : ", ") + std::to_string(static_cast<long long>(at));
    if (!theirs.empty()) {
        theirs = std::to_string(f.changed_meanwhile.size()) +
                 (f.changed_meanwhile.size() == 1 ? " byte en " : " bytes en ") + theirs;
    }
    const bool left = !f.left_written.empty() || f.grown_to >= 0 || f.undo_unsynced;
    if (!left) {
        if (f.grew_meanwhile_to >= 0) {
            line += "; el fichero crecio mientras tanto y no se recorto";
            if (!theirs.empty()) line += ", y otro programa cambio " + theirs;
            return line;
        }
        if (!theirs.empty())
            return line + "; el fichero quedo como estaba salvo " + theirs +
                   ", que otro programa cambio mientras tanto";
        return line + "; el fichero quedo como estaba";
    }
    const std::string why =
        f.undo_error != 0 ? strerror(f.undo_error) : "el fichero crecio mientras tanto";
    line += "; tampoco se pudo deshacer (" + why + "): el fichero puede haber cambiado:";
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
    if (!theirs.empty()) {
        line += sep + theirs + (f.changed_meanwhile.size() == 1 ? " cambiado" : " cambiados") +
                " por otro programa";
        sep = ", ";
    }
    if (f.undo_unsynced) line += sep + std::string("lo deshecho puede no estar en disco");
    return line;
}

}  // namespace qx
