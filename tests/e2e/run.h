// Running the built qx programs as a user would, for the end-to-end tests.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "trace_read.h"

namespace qx::test {

struct RunOptions {
    std::vector<std::string> args;
    // Added to a clean environment (PATH, HOME, LANG=C.UTF-8, QX_VIDEO=none, QX_CLOCK=virtual).
    // A value of "<unset>" removes a variable.
    std::map<std::string, std::string> env;
    std::string stdin_data;          // fed through a pipe, then closed
    std::string cwd;                 // empty: the current folder
    int timeout_s = 120;             // the child is killed after this
    long long file_size_limit = -1;  // bytes, set as RLIMIT_FSIZE in the child; -1: none
    // Called on a thread of its own once the child has started, with its process id, to act on
    // the program while it runs; run_program returns only after it has returned.
    std::function<void(int pid)> while_running;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended it, 0 if none
    bool timed_out = false;
    std::string out;  // everything on standard output
    std::string err;  // everything on standard error
};

// Runs program (a name in the build's bin folder, or a path) and waits for it.
RunResult run_program(const std::string& program, const RunOptions& options);
// As run_program, but never with root's rights: run as root (as CI does), the program runs as
// nobody through setpriv, from a copy in a folder anyone can reach; otherwise as it is. For the
// tests of permission refusals, which root would never meet.
RunResult run_unprivileged(const std::string& program, const RunOptions& options);

// The state letter of process pid in /proc ('T' stopped, 'R' running, 'Z' ended, ...), 0 when it
// is gone.
char process_state(int pid);

// The build's bin folder, where the programs and driver files are.
std::string bin_dir();
// A new empty folder under the system's temporary folder, removed when the test program ends
// (kept when QX_TEST_KEEP is set).
std::string make_temp_dir();
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// The lines of a text, and of a file (a trace, say).
std::vector<std::string> lines_of(const std::string& text);
std::vector<std::string> read_lines(const std::string& path);

// Whether a run of pauses of pause_us each kept to its deadlines on the real clock: each of the
// times given starts exactly one pause after the one before, or more than a frame later still
// (the program could not run for that long, and program time gave the lost time up), never less.
// Says the first gap that is neither, or "".
std::string pauses_off_their_deadlines(const std::vector<long long>& starts_us, long long pause_us);

// The line on standard error of a program in program_dir, started from another folder, that
// finds its driver file (e.g. "SVGA256.BGI") in none of the folders it searches.
std::string driver_not_found_line(const std::string& program, const std::string& file,
                                  const std::string& program_dir);

}  // namespace qx::test
