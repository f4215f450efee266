// Writing a file all or nothing: the bytes go to a new hidden file beside it, created for this
// write alone (never an existing file, never through a link someone planted in a shared folder)
// with the mode a plainly created file gets, and put at the name once whole: over what is there,
// or (New) only where nothing is, as O_EXCL creates. A run killed mid-write leaves the name as it
// was.
#pragma once

#include <functional>
#include <string>

namespace qx {

enum class FileAt {
    Replace,  // the name takes the new file, whatever was there
    New,      // the name must be free: a file (or link) there fails with EEXIST and stays
};

// Calls write(fd) on the new file; write returns 0 on success or the errno of its failure (-1: a
// failure with no errno, described by what write put into detail). On success the file is
// closed and put at path. On failure the new file is removed, error is "<path>: <reason>" and
// errno the failure's (EEXIST: a New name was taken).
bool write_file_atomically(const std::string& path,
                           const std::function<int(int fd, std::string& detail)>& write,
                           std::string& error, FileAt at = FileAt::Replace);

}  // namespace qx
