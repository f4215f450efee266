// Which links in a shared folder are followed: the user's own and the folder owner's, and any
// link outside a folder that is both world-writable and sticky.
#include "platform/core/planted_link.h"

#include <gtest/gtest.h>

namespace {

// Fills in by hand what lstat would report, so no row needs a real link or the rights to create
// one as another user; fields not set here stay zero.
struct stat link_of(uid_t owner) {
    struct stat st {};
    st.st_mode = S_IFLNK | 0777;
    st.st_uid = owner;
    return st;
}

// The mode carries permission bits only, as the directory type is added here: 01777 is sticky
// (01000) plus write for everyone (0002 within 0777).
struct stat folder_of(uid_t owner, mode_t mode) {
    struct stat st {};
    st.st_mode = S_IFDIR | mode;
    st.st_uid = owner;
    return st;
}

// The first row meets every condition for refusal, and each later row breaks just one of them, so
// a wrong answer points at the condition that was missed; 01775, for example, lacks only the 0002
// bit.
TEST(PlantedLink, OnlyAnotherUsersLinkInAWorldWritableStickyFolderIsRefused) {
    constexpr uid_t kUser = 1000, kOther = 1001, kRoot = 0;
    const struct {
        const char* name;
        struct stat link;
        struct stat folder;
        bool refused;
    } cases[] = {
        {"another user's link in /tmp", link_of(kOther), folder_of(kRoot, 01777), true},
        {"the user's own link there", link_of(kUser), folder_of(kRoot, 01777), false},
        {"the folder owner's link there", link_of(kRoot), folder_of(kRoot, 01777), false},
        {"a link by the owner of a user's shared folder", link_of(kOther), folder_of(kOther, 01777),
         false},
        {"sticky, but only its owner's group may write", link_of(kOther), folder_of(kRoot, 01775),
         false},
        {"world-writable, not sticky", link_of(kOther), folder_of(kRoot, 0777), false},
        {"a file, not a link",
         [] {
             // Replacing the whole mode changes the file type while the owner stays 1001, so
             // ownership cannot be what lets this row through.
             struct stat st = link_of(kOther);
             st.st_mode = S_IFREG | 0644;
             return st;
         }(),
         folder_of(kRoot, 01777), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::planted_link(c.link, c.folder, kUser), c.refused);
    }
}

}  // namespace
