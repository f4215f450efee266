// Writing a file all or nothing: the bytes go to a new hidden file beside it, created for this
// write alone (never an existing file, never through a link someone planted in a shared folder)
// with the mode a plainly created file gets, and put at the name once whole: over what is there,
// or (New) only where nothing is, as O_EXCL creates. A run killed mid-write leaves the name as it
// was; a run ended by a signal mid-write leaves no hidden file either, when its handler calls
// remove_unfinished_files().
#pragma once

#include <functional>
#include <string>

namespace qx {

enum class FileAt {
    Replace,  // the name takes the new file, whatever was there
    New,      // the name must be free: a file (or link) there fails with EEXIST and stays
};

// Files written one after the other that stand together or not at all (a screenshot's pictures):
// until keep(), a way out (remove_unfinished_files) removes those already put at their names.
// Each file is added as it is put at its name, with no moment between the two when a signal would
// find it neither hidden nor in the set.
class FileSet {
public:
    FileSet() = default;
    ~FileSet() { keep(); }
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;
    // The set is whole: its files stay.
    void keep();
    // The set cannot be made whole: its files are removed.
    void remove();

private:
    friend bool write_file_atomically(const std::string&,
                                      const std::function<int(int, std::string&)>&, std::string&,
                                      FileAt, FileSet*);
    static constexpr int kMostFiles = 4;
    int slots_[kMostFiles] = {-1, -1, -1, -1};  // in the table a signal handler reads
};

// Calls write(fd) on the new file; write returns 0 on success or the errno of its failure (-1: a
// failure with no errno, described by what write put into detail). On success the file is
// closed and put at path. On failure the new file is removed, error is "<path>: <reason>" and
// errno the failure's (EEXIST: a New name was taken). With a set, the file joins it once at its
// name.
bool write_file_atomically(const std::string& path,
                           const std::function<int(int fd, std::string& detail)>& write,
                           std::string& error, FileAt at = FileAt::Replace, FileSet* set = nullptr);

// For a signal handler: removes every hidden file still being written and every file of a set
// not yet whole. Async-signal-safe.
void remove_unfinished_files() noexcept;

}  // namespace qx
