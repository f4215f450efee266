// A link another user planted in a shared folder, not followed: in a folder anyone may write to
// and whose sticky bit keeps each user's names their own (/tmp), a link at the name a program
// writes to is followed only when it is the user's own or the folder owner's, as the kernel's
// protected-symlinks rule has it. qx applies the rule itself, also where the kernel is set not to.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace qx {

// Whether a link (its lstat) in folder (its stat) is one the rule above refuses to user.
bool planted_link(const struct stat& link, const struct stat& folder, uid_t user);

// open(2) of path with flags and mode, but a link at path that planted_link refuses for the
// effective user is not followed: -1 with errno EACCES, and planted set. planted is false
// whenever the open fails for any other reason.
int open_unless_planted(const std::string& path, int flags, mode_t mode, bool& planted);

// The reason a refused link gives in a message.
inline constexpr const char* kPlantedLinkReason =
    "a link another user put in a shared folder (not followed)";

}  // namespace qx
