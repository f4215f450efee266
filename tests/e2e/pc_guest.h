// A virtual PC for the tests of the programs on a PC's own devices: QEMU (TCG by default, KVM
// with QX_GUEST_KVM=1) boots the system's kernel with no disk and no network, from an initramfs
// made at test time (guest/make_initramfs.sh) of busybox, the built programs, their driver files
// and the libraries ldd names. Its /init runs one script of cases, whose lines "QXR case field
// value" come back on the first serial port, then powers off. QEMU is killed at the time-out;
// the folder is the test program's temporary one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run.h"

namespace qx::test {

inline std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class Guest {
public:
    struct Options {
        std::string script;                 // run by the guest's /init, as root
        std::vector<std::string> programs;  // from the build's bin folder, to /qx in the guest
        std::vector<std::string> files;     // host files or folders, at their own paths
        bool serial2 = false;               // a second UART (COM2, 0x2F8, IRQ 3) into a file
        bool debugcon = false;              // QEMU's debug console at port 0x4E9 into a file
        bool vga = false;                   // the standard VGA, with a monitor socket
        std::string append;                 // more of the kernel's command line
        int memory_mb = 256;
        int timeout_s = 300;
    };
    struct Result {
        bool ran_to_end = false;  // the script ran and the guest powered off in time
        std::string problem;      // why not
        std::string console;      // the first serial port, whole
        std::map<std::string, std::map<std::string, std::string>> reports;
        std::string serial2, debugcon;  // what those devices wrote
    };

    explicit Guest(Options options) : options_(std::move(options)) {}
    ~Guest() { stop(); }
    Guest(const Guest&) = delete;
    Guest& operator=(const Guest&) = delete;

    static const char* qemu() { return "qemu-system-x86_64"; }

    // The kernel booted: QX_GUEST_KERNEL, else the newest readable /boot/vmlinuz-*; "" if none.
    static std::string kernel() {
        if (const char* k = std::getenv("QX_GUEST_KERNEL"); k && *k) return k;
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/boot", ec))
            if (e.path().filename().string().rfind("vmlinuz-", 0) == 0 &&
                access(e.path().c_str(), R_OK) == 0)
                found.push_back(e.path().string());
        std::sort(found.begin(), found.end());
        return found.empty() ? "" : found.back();
    }

    // Why no guest can be booted here (one line), or "".
    static std::string unavailable() {
        if (std::system("command -v qemu-system-x86_64 >/dev/null 2>&1") != 0)
            return "qemu-system-x86_64 is not installed (Debian: qemu-system-x86)";
        if (std::system("command -v busybox >/dev/null 2>&1") != 0)
            return "busybox is not installed (Debian: busybox-static)";
        if (kernel().empty())
            return "no readable kernel in /boot (Debian: linux-image-amd64; or set "
                   "QX_GUEST_KERNEL)";
        return "";
    }

    void start() {
        dir_ = make_temp_dir();
        const std::string initrd = dir_ + "/initrd.gz";
        RunOptions make{.args = {QX_SOURCE_DIR "/tests/e2e/guest/make_initramfs.sh", initrd, dir_,
                                 QX_SOURCE_DIR "/tests/e2e/guest/init", options_.script, bin_dir()},
                        .env = {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}},
                        .timeout_s = 120};
        make.args.insert(make.args.end(), options_.programs.begin(), options_.programs.end());
        make.args.push_back("--");
        make.args.insert(make.args.end(), options_.files.begin(), options_.files.end());
        const RunResult made = run_program("/bin/sh", make);
        if (made.status != 0) {
            problem_ = "the initramfs could not be made: " + made.err;
            return;
        }
        const char* kvm = std::getenv("QX_GUEST_KVM");
        std::vector<std::string> args = {qemu(),
                                         "-M",
                                         "pc",
                                         "-m",
                                         std::to_string(options_.memory_mb),
                                         "-nodefaults",
                                         "-no-user-config",
                                         "-no-reboot",
                                         "-accel",
                                         kvm && *kvm == '1' ? "kvm" : "tcg",
                                         "-kernel",
                                         kernel(),
                                         "-initrd",
                                         initrd,
                                         "-append",
                                         "console=ttyS0 quiet panic=-1 " + options_.append,
                                         "-serial",
                                         "file:" + dir_ + "/console.txt"};
        if (options_.serial2) {
            args.insert(args.end(), {"-serial", "file:" + dir_ + "/serial2.bin"});
        }
        if (options_.debugcon) {
            args.insert(args.end(), {"-chardev", "file,id=qxdbg,path=" + dir_ + "/debugcon.bin",
                                     "-device", "isa-debugcon,iobase=0x4e9,chardev=qxdbg"});
        }
        args.insert(args.end(), {"-parallel", "file:" + dir_ + "/lpt.bin"});
        if (options_.vga) {
            // A second processor keeps QEMU's own loop (its monitor, the screen dumps) from
            // starving while the guest draws flat out.
            args.insert(args.end(), {"-smp", "2", "-vga", "std", "-display", "none", "-monitor",
                                     "unix:" + dir_ + "/monitor,server=on,wait=off"});
        } else {
            args.insert(args.end(), {"-display", "none"});
        }
        started_ = std::chrono::steady_clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // QEMU goes with the test, however the test ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = open((dir_ + "/qemu.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }

    // The console so far, read while the guest runs.
    std::string console() const { return read_file(dir_ + "/console.txt"); }

    // Waits until the console holds a report of field in case (or the guest ended, or
    // timeout_s went by); its value, or "" if none came.
    std::string wait_for(const std::string& name, const std::string& field, int timeout_s) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        for (;;) {
            const auto reports = parse(console());
            if (auto c = reports.find(name); c != reports.end())
                if (auto f = c->second.find(field); f != c->second.end()) return f->second;
            if (pid_ <= 0 || waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return "";
            }
            if (std::chrono::steady_clock::now() > deadline) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // One command to QEMU's monitor (with vga); its answer, as far as it came within 60 s (a
    // guest busy under TCG leaves QEMU's monitor little time). The connection is held until
    // done() is true (or 60 s went by): QEMU finishes some commands, such as a screen dump's
    // file, only while the monitor that asked is there.
    std::string monitor(const std::string& command, const std::function<bool()>& done = {}) {
        const std::string path = dir_ + "/monitor";
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        std::string answer;
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            read_until(fd, "(qemu) ", answer);
            const std::string line = command + "\n";
            if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                answer.clear();
                read_until(fd, "(qemu) ", answer);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (done && !done() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (fd >= 0) close(fd);
        return answer;
    }

    const std::string& dir() const { return dir_; }

    // Waits for the guest to power off (killed at the time-out) and reads what it left.
    Result finish() {
        Result r;
        if (pid_ > 0) {
            const auto deadline = started_ + std::chrono::seconds(options_.timeout_s);
            while (waitpid(pid_, &status_, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    stop();
                    problem_ = "the guest did not power off within " +
                               std::to_string(options_.timeout_s) + " s";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            pid_ = -1;
        } else if (problem_.empty() && dir_.empty()) {
            problem_ = "the guest was not started";
        }
        if (!dir_.empty()) {
            r.console = console();
            r.serial2 = read_file(dir_ + "/serial2.bin");
            r.debugcon = read_file(dir_ + "/debugcon.bin");
            if (problem_.empty() && r.console.find("QXR boot end") == std::string::npos)
                problem_ = "the guest's script did not end: " + read_file(dir_ + "/qemu.txt");
        }
        r.reports = parse(r.console);
        r.problem = problem_;
        r.ran_to_end = problem_.empty();
        return r;
    }

private:
    static std::map<std::string, std::map<std::string, std::string>> parse(
        const std::string& console) {
        std::map<std::string, std::map<std::string, std::string>> reports;
        std::istringstream in(console);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t at = line.find("QXR ");
            if (at == std::string::npos) continue;
            std::istringstream words(line.substr(at + 4));
            std::string name, field, value;
            words >> name >> field;
            std::getline(words, value);
            if (!value.empty() && value.front() == ' ') value.erase(0, 1);
            reports[name][field] = value;
        }
        return reports;
    }

    static void read_until(int fd, const std::string& end, std::string& got) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.find(end) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            got.append(buffer, static_cast<size_t>(n));
        }
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
    }

    Options options_;
    std::string dir_;
    std::string problem_;
    pid_t pid_ = -1;
    int status_ = 0;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace qx::test
