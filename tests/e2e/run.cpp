/*
 * Helpers that start a program in a child process, collect what it writes and how it ends, and
 * give tests the folders, files and expected texts around such a run. A run prepares the path and
 * environment, forks, then feeds standard input and drains both outputs in one poll loop until
 * they close or time is up, and reaps the child last. The unprivileged variant only rearranges
 * arguments and goes through the same path. Temporary folders share one list, emptied from disk by
 * an exit handler.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qx::test {

std::string bin_dir() {
    return QX_BIN_DIR;
}

namespace {

// Every temporary folder a test made goes when the test program ends (QX_TEST_KEEP=1 keeps them
// for a person to look at).
std::vector<std::string>& temp_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

void remove_temp_dirs() {
    if (const char* keep = std::getenv("QX_TEST_KEEP"); keep && *keep) return;
    for (const auto& dir : temp_dirs()) {
        // The error_code form keeps a failed removal from throwing out of an exit handler, which
        // would terminate the program, and lets the loop go on to the next folder.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

}  // namespace

char process_state(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or ')', so the last ')' is the one to trust:
    // in "42 (a) b) S 1" the letter two places after it is S. A vanished process leaves the line
    // empty and gives 0.
    const size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : 0;
}

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qx-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable, NUL-terminated
    // buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    // Registered once, with the first folder. The temp_dirs() call here constructs the list before
    // the handler is registered, so at exit the handler runs before the list is destroyed.
    if (temp_dirs().empty()) std::atexit(remove_temp_dirs);
    temp_dirs().push_back(buf.data());
    return buf.data();
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> read_lines(const std::string& path) {
    return lines_of(read_file(path));
}

std::string pauses_off_their_deadlines(const std::vector<long long>& starts_us,
                                       long long pause_us) {
    constexpr long long kFrameUs = 1'000'000 / 70;
    for (size_t i = 1; i < starts_us.size(); ++i) {
        const long long gap = starts_us[i] - starts_us[i - 1];
        // A frame is 14285 µs here. With a pause of 50000, gaps of 50000 and 64286 pass, while
        // 49999 and 64285 are reported.
        if (gap != pause_us && gap <= pause_us + kFrameUs)
            return "pause " + std::to_string(i) + " starts " + std::to_string(gap) +
                   " µs after the one before";
    }
    return "";
}

std::string driver_not_found_line(const std::string& program, const std::string& file,
                                  const std::string& program_dir) {
    const std::string install_data =
        std::filesystem::path(program_dir + "/" + QX_DATA_FROM_BIN).lexically_normal().string();
    return program + ": " + file + " not found in the current folder, " + program_dir + ", " +
           install_data + " or " + QX_DATA_DIR + "\n";
}

RunResult run_program(const std::string& program, const RunOptions& options) {
    // A name without a slash is taken from the bin folder, never from PATH. A relative path with a
    // slash is resolved by execve after the chdir, so it counts from options.cwd.
    std::string exe = program.find('/') == std::string::npos ? bin_dir() + "/" + program : program;

    std::map<std::string, std::string> env = {
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
        {"HOME", std::getenv("HOME") ? std::getenv("HOME") : "/tmp"},
        {"LANG", "C.UTF-8"},
        {"QX_VIDEO", "none"},
        {"QX_CLOCK", "virtual"},
    };
    for (const auto& [k, v] : options.env) {
        if (v == "<unset>")
            env.erase(k);
        else
            env[k] = v;
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env)
        env_strings.push_back(k + "=" + v);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec drops these descriptors in the program, while the dup2 copies on 0, 1 and 2
    // survive. Otherwise the child would hold the write end of its own input and never see it end.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Failures before the program starts show up as exit statuses: 126 for the folder or the
        // limit, 127 for execve. _exit skips the exit handlers inherited through fork, which would
        // delete the parent's temporary folders.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.file_size_limit >= 0) {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const auto& a : options.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held these write ends, its reads would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A child that ends without reading its input then makes write fail instead of killing the
    // test program.
    signal(SIGPIPE, SIG_IGN);
    std::thread watcher;
    if (options.while_running) watcher = std::thread(options.while_running, static_cast<int>(pid));

    RunResult result;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (options.stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    } else {
        // A blocking write of more than the pipe holds could deadlock with a child that is itself
        // blocked on full output.
        fcntl(in_fd, F_SETFL, O_NONBLOCK);
    }
    // Only the two outputs keep the loop going; unsent input does not.
    int fds_open = 2;
    bool out_open = true, err_open = true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_s);
    while (fds_open > 0) {
        pollfd pfds[3];
        int n = 0;
        if (out_open) pfds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) pfds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) pfds[n++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // The limit covers the loop as a whole, since the time left is worked out anew each turn.
        // Output read so far is kept.
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(pfds, static_cast<nfds_t>(n), static_cast<int>(left)) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!pfds[i].revents) continue;
            if (pfds[i].fd == in_fd) {
                ssize_t w = write(in_fd, options.stdin_data.data() + written,
                                  options.stdin_data.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 || written == options.stdin_data.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t r = read(pfds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (pfds[i].fd == out_pipe[0] ? result.out : result.err)
                    .append(buf, static_cast<size_t>(r));
            } else {
                // A closed stream leaves the poll set, or poll would keep returning at once for
                // it.
                if (pfds[i].fd == out_pipe[0])
                    out_open = false;
                else
                    err_open = false;
                --fds_open;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    // Joined before the child is reaped, so that its process id still names it.
    if (watcher.joinable()) watcher.join();
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // Only one of the two fields is set; the other keeps its default of -1 or 0.
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

RunResult run_unprivileged(const std::string& program, const RunOptions& options) {
    if (geteuid() != 0) return run_program(program, options);
    const std::string exe =
        program.find('/') == std::string::npos ? bin_dir() + "/" + program : program;
    const std::string dir = make_temp_dir();
    const std::string copy = dir + "/" + exe.substr(exe.rfind('/') + 1);
    std::filesystem::copy_file(exe, copy);
    // mkdtemp makes the folder for its owner alone, so the other user could not reach the copy
    // without this.
    chmod(dir.c_str(), 0755);
    chmod(copy.c_str(), 0755);
    RunOptions unprivileged = options;
    // setpriv's own options come first, then the program, then its arguments. setpriv replaces
    // itself with the program, so while_running still gets the program's process id.
    unprivileged.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all",
                         copy};
    unprivileged.args.insert(unprivileged.args.end(), options.args.begin(), options.args.end());
    return run_program("/usr/bin/setpriv", unprivileged);
}

}  // namespace qx::test
