// Writing a file all or nothing: the bytes go to a new hidden file beside it, created for this
// write alone (never an existing file, never through a link someone planted in a shared folder)
// with the mode a plainly created file gets, and renamed over the name once whole. A run killed
// mid-write leaves the name as it was.
#pragma once

#include <functional>
#include <string>

namespace qx {

// Calls write(fd) on the new file; write returns 0 on success or the errno of its failure (-1: a
// failure with no errno, described by what write put into detail). On success the file is
// closed and renamed to path. On failure the new file is removed and error is
// "<path>: <reason>".
bool write_file_atomically(const std::string& path,
                           const std::function<int(int fd, std::string& detail)>& write,
                           std::string& error);

}  // namespace qx
