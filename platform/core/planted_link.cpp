#include "platform/core/planted_link.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

bool planted_link(const struct stat& link, const struct stat& folder, uid_t user) {
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    return S_ISLNK(link.st_mode) && shared && link.st_uid != user && link.st_uid != folder.st_uid;
}

int open_unless_planted(const std::string& path, int flags, mode_t mode, bool& planted) {
    planted = false;
    if (flags & O_NOFOLLOW) return ::open(path.c_str(), flags, mode);
    // The name itself first: only a link there needs a look at whose it is. (Not followed, a
    // link fails with ELOOP, or EACCES where the kernel keeps O_CREAT off others' names in a
    // sticky folder.)
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    const int not_followed = errno;
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        errno = not_followed;
        return -1;
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder_path = slash == std::string::npos ? std::string(".")
                                    : slash == 0               ? std::string("/")
                                                               : path.substr(0, slash);
    struct stat folder {};
    if (stat(folder_path.c_str(), &folder) == 0 && planted_link(link, folder, geteuid())) {
        planted = true;
        errno = EACCES;
        return -1;
    }
    // A link of the user's own, or of the folder's owner: followed. (Another user cannot put a
    // link in its place meanwhile: the sticky bit keeps it theirs to remove.)
    return ::open(path.c_str(), flags, mode);
}

}  // namespace qx
