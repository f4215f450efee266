// An X server of a test's or a benchmark's own (Xvfb, no window manager), so that windows are real
// windows and no run shares a screen with another. Needs no X library.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qx::test {

class VirtualScreen {
public:
    // An empty name() when there is no Xvfb here. Without shared_memory the server offers no
    // MIT-SHM: every picture a client puts on it comes with its pixels in the request.
    explicit VirtualScreen(const char* geometry = "800x600x24", bool shared_memory = true) {
        int fds[2] = {-1, -1};
        if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The server goes with the test, and holds none of its output open.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                dup2(null_fd, 0);
                dup2(null_fd, 1);
                dup2(null_fd, 2);
            }
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // -noreset: a server that resets once its last client has gone refuses the next
            // one for a moment, and tests open a window, close it and open another.
            const char* argv[] = {"Xvfb",     "-displayfd", fd.c_str(),  "-screen",
                                  "0",        geometry,     "-nolisten", "tcp",
                                  "-noreset", nullptr,      nullptr,     nullptr};
            if (!shared_memory) {
                argv[9] = "-extension";
                argv[10] = "MIT-SHM";
            }
            execv("/usr/bin/Xvfb", const_cast<char* const*>(argv));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char ch = 0;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n')
            number += ch;
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~VirtualScreen() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;
    const std::string& name() const { return name_; }
    // The server's process, or -1.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace qx::test
