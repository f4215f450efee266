#include "platform/output/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/core/quote.h"

namespace qx {

namespace {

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

bool write_file_atomically(const std::string& path,
                           const std::function<int(int fd, std::string& detail)>& write,
                           std::string& error, FileAt at) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name of this write's own: a name already there (a leftover, a planted link) is passed by.
    static std::minstd_rand names(static_cast<unsigned>(getpid()) ^ std::random_device{}());
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir;
        temp += '.';
        temp += base;
        temp += '.' + std::to_string(getpid()) + '-' + std::to_string(names() % 1'000'000) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error = quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string detail;
    int failure = write(fd, detail);
    if (::close(fd) != 0 && failure == 0) failure = errno;
    if (failure == 0) {
        if (at == FileAt::New)
            failure = put_where_free(temp, path);
        else if (::rename(temp.c_str(), path.c_str()) != 0)
            failure = errno;
    }
    if (failure == 0) return true;
    ::unlink(temp.c_str());
    error = quoted(path) + ": " + (failure > 0 ? std::string(std::strerror(failure)) : detail);
    errno = failure > 0 ? failure : EIO;
    return false;
}

}  // namespace qx
