#include "platform/output/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/core/quote.h"

namespace qx {

namespace {

// The files a way out removes: hidden files being written and the files of sets not yet whole.
// The table is only changed with the signals that end the program held back, so a handler finds
// every entry whole and every file in it exactly when it is one of this program's.
struct Unfinished {
    std::atomic<bool> used{false};
    char path[PATH_MAX] = {};
};
std::array<Unfinished, 16> g_unfinished;

// Holds back every signal but the program's own faults for as long as it lives.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            sigdelset(&all, fault);
        sigprocmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_{};
};

// An entry for path, or -1 when the table is full or the path too long (the file is then only
// not removed by a way out). Called with the signals held.
int note_unfinished(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (size_t i = 0; i < g_unfinished.size(); ++i) {
        Unfinished& entry = g_unfinished[i];
        if (entry.used.load()) continue;
        std::memcpy(entry.path, path.c_str(), path.size() + 1);
        entry.used.store(true);
        return static_cast<int>(i);
    }
    return -1;
}

void forget_unfinished(int slot) {
    if (slot >= 0) g_unfinished[static_cast<size_t>(slot)].used.store(false);
}

// Puts the whole file temp at path where nothing is yet: 0, or the errno of the failure.
int put_where_free(const std::string& temp, const std::string& path) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    // A filesystem that cannot rename so: a second name, made only where none is, for the file.
    if (::link(temp.c_str(), path.c_str()) != 0) return errno;
    ::unlink(temp.c_str());
    return 0;
}

}  // namespace

void remove_unfinished_files() noexcept {
    for (Unfinished& entry : g_unfinished) {
        if (!entry.used.load()) continue;
        ::unlink(entry.path);
        entry.used.store(false);
    }
}

void FileSet::keep() {
    const SignalsHeld held;
    for (int& slot : slots_) {
        forget_unfinished(slot);
        slot = -1;
    }
}

void FileSet::remove() {
    const SignalsHeld held;
    const int saved = errno;
    for (int& slot : slots_) {
        if (slot < 0) continue;
        ::unlink(g_unfinished[static_cast<size_t>(slot)].path);
        forget_unfinished(slot);
        slot = -1;
    }
    errno = saved;
}

bool write_file_atomically(const std::string& path,
                           const std::function<int(int fd, std::string& detail)>& write,
                           std::string& error, FileAt at, FileSet* set) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name of this write's own: a name already there (a leftover, a planted link) is passed by.
    static std::minstd_rand names(static_cast<unsigned>(getpid()) ^ std::random_device{}());
    std::string temp;
    int fd = -1;
    int temp_slot = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir;
        temp += '.';
        temp += base;
        temp += '.' + std::to_string(getpid()) + '-' + std::to_string(names() % 1'000'000) + ".tmp";
        const SignalsHeld held;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp_slot = note_unfinished(temp);
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string detail;
    int failure = write(fd, detail);
    if (::close(fd) != 0 && failure == 0) failure = errno;
    const SignalsHeld held;
    if (failure == 0) {
        if (at == FileAt::New)
            failure = put_where_free(temp, path);
        else if (::rename(temp.c_str(), path.c_str()) != 0)
            failure = errno;
    }
    forget_unfinished(temp_slot);
    if (failure == 0) {
        if (set) {
            for (int& slot : set->slots_) {
                if (slot >= 0) continue;
                slot = note_unfinished(path);
                break;
            }
        }
        return true;
    }
    ::unlink(temp.c_str());
    error = quoted(path) + ": " + (failure > 0 ? std::string(std::strerror(failure)) : detail);
    errno = failure > 0 ? failure : EIO;
    return false;
}

}  // namespace qx
