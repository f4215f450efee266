// A built program run inside a real pseudo-terminal, as a user runs it, for the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "run.h"

namespace qx::test {

inline constexpr int kPtyColumns = 160;
inline constexpr int kPtyRows = 60;

// A program on the slave side of a pseudo-terminal; the test holds the master, and the slave too,
// so that the terminal's modes can be read after the program has gone. With job_control, a small
// shell sits between: the program runs in a foreground process group of its own, so that Ctrl+Z
// stops it as it stops a job started from a shell (the shell's own group is the parent the stop
// needs); the shell then ends as the program ended.
class PtyRun {
public:
    // env: added to a small clean one; a value of "<unset>" leaves the variable out.
    PtyRun(const std::string& program, std::map<std::string, std::string> env,
           const std::string& cwd = "", std::vector<std::string> args = {},
           bool job_control = false) {
        winsize ws{};
        ws.ws_col = kPtyColumns;
        ws.ws_row = kPtyRows;
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0)
            throw std::runtime_error("openpty");
        tcgetattr(slave_, &before_);
        // The test's own values win over these.
        env.insert({{"PATH", "/usr/bin:/bin"},
                    {"TERM", "xterm-256color"},
                    {"LANG", "C.UTF-8"},
                    {"COLORTERM", "truecolor"},
                    {"QX_VIDEO", "tty"},
                    {"QX_CLOCK", "virtual"}});
        std::vector<std::string> envs;
        for (const auto& [k, v] : env)
            if (v != "<unset>") envs.push_back(k + "=" + v);
        const std::string path =
            program.find('/') == std::string::npos ? bin_dir() + "/" + program : program;
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : envs)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int pid_pipe[2] = {-1, -1};
        if (job_control && pipe(pid_pipe) != 0) throw std::runtime_error("pipe");

        shell_ = fork();
        if (shell_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            if (!job_control) exec_program(path, cwd, argv, envp);
            const pid_t program_pid = fork();
            if (program_pid == 0) {
                close(pid_pipe[1]);
                setpgid(0, 0);
                signal(SIGTTOU, SIG_IGN);  // taking the terminal from the background
                tcsetpgrp(slave_, getpid());
                signal(SIGTTOU, SIG_DFL);
                exec_program(path, cwd, argv, envp);
            }
            const ssize_t sent = write(pid_pipe[1], &program_pid, sizeof program_pid);
            (void)sent;
            close(pid_pipe[1]);
            int ended = 0;
            while (waitpid(program_pid, &ended, 0) < 0 && errno == EINTR) {
            }
            if (WIFSIGNALED(ended)) {
                signal(WTERMSIG(ended), SIG_DFL);
                kill(getpid(), WTERMSIG(ended));
            }
            _exit(WIFEXITED(ended) ? WEXITSTATUS(ended) : 127);
        }
        pid_ = shell_;
        if (job_control) {
            close(pid_pipe[1]);
            pid_t program_pid = -1;
            if (read(pid_pipe[0], &program_pid, sizeof program_pid) == sizeof program_pid)
                pid_ = program_pid;
            close(pid_pipe[0]);
        }
    }
    // The terminal changes size, as when its window is resized (the program is told by SIGWINCH).
    void resize(int columns, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &ws);
    }
    ~PtyRun() {
        if (shell_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            kill(shell_, SIGKILL);
            waitpid(shell_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;

    // Reads output until pred holds on it or the program ends; false on a time-out.
    bool read_until(const std::function<bool(const std::string&)>& pred, int timeout_s = 60) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (std::chrono::steady_clock::now() < end) {
            if (pred(out)) return true;
            if (!pump(100)) return pred(out);
        }
        return false;
    }
    // Waits for the program to end without reading anything, as a terminal that has stopped
    // reading would; false on a time-out. What it wrote is read by finish afterwards.
    bool wait_unread(int timeout_s = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (!done_ && std::chrono::steady_clock::now() < end) {
            if (waitpid(shell_, &status, WNOHANG) == shell_) done_ = true;
            if (!done_) usleep(10'000);
        }
        return done_;
    }
    // Waits for the program to end, reading all it writes; false on a time-out.
    bool finish(int timeout_s = 120) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (std::chrono::steady_clock::now() < end)
            if (!pump(100)) return true;
        return false;
    }
    void type(const std::string& keys) {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("typing into the terminal");
    }
    // Waits until the terminal is in raw mode (raw) or back in line mode (!raw).
    bool wait_raw(int timeout_s = 30, bool raw = true) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (std::chrono::steady_clock::now() < end) {
            if (!(now().c_lflag & ICANON) == raw) return true;
            pump(10);
        }
        return false;
    }
    // Waits until the program is stopped (stopped) or running again (!stopped).
    bool wait_stopped(bool stopped, int timeout_s = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (std::chrono::steady_clock::now() < end) {
            const char state = process_state(pid_);
            if (state != 0 && (state == 'T') == stopped) return true;
            pump(10);
        }
        return false;
    }
    // Stops (true) or restarts the terminal's output, as Ctrl+S and Ctrl+Q do: while it is
    // stopped, a write to the terminal waits.
    void stop_output(bool stop) { tcflow(slave_, stop ? TCOOFF : TCOON); }
    // Waits until the program sits in a write(2) that cannot go on; false if it never does.
    bool wait_blocked_writing(int timeout_s = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
            long number = -1;
            if (in >> number && number == SYS_write) return true;
            pump(10);
        }
        return false;
    }
    // Waits until the program has ended, reading what reaches the terminal meanwhile.
    bool wait_gone(int timeout_s) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (std::chrono::steady_clock::now() < end)
            if (!pump(50)) return true;
        return false;
    }
    termios now() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }
    // The terminal's device file (/dev/pts/N).
    std::string device() const {
        const char* name = ttyname(slave_);
        return name ? name : "";
    }

    pid_t pid_ = -1;  // the program's
    std::string out;
    int status = -1;  // as waitpid gives it
    termios before_{};

private:
    [[noreturn]] void exec_program(const std::string& path, const std::string& cwd,
                                   std::vector<char*>& argv, std::vector<char*>& envp) {
        dup2(slave_, 0), dup2(slave_, 1), dup2(slave_, 2);
        // As a login shell would start it: the test process itself may ignore SIGPIPE.
        signal(SIGPIPE, SIG_DFL);
        close(master_);
        if (slave_ > 2) close(slave_);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Reads what is there; false once the program has ended and everything is read.
    bool pump(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) > 0) {
            char buf[65536];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) out.append(buf, static_cast<size_t>(n));
            return true;
        }
        if (!done_ && waitpid(shell_, &status, WNOHANG) == shell_) done_ = true;
        return !done_;
    }
    pid_t shell_ = -1;  // the program itself without job control
    int master_ = -1;
    int slave_ = -1;
    bool done_ = false;
};

// The terminal settings that matter to a user: flags and control characters.
inline bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// How often what occurs in s.
inline size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// The program ended with exit_status, or, when that is negative, was ended by signal.
inline void expect_ended(const PtyRun& run, int exit_status, int signal) {
    if (exit_status >= 0) {
        ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
        EXPECT_EQ(WEXITSTATUS(run.status), exit_status);
    } else {
        ASSERT_TRUE(WIFSIGNALED(run.status)) << run.status;
        EXPECT_EQ(WTERMSIG(run.status), signal);
    }
}

inline const std::string kEnterScreen = "\x1b[?1049h";
inline const std::string kLeaveScreen = "\x1b[?1049l";

}  // namespace qx::test
