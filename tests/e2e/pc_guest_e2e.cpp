// The programs on a PC's own hardware: a virtual PC (QEMU, no disk, no network) boots the
// system's kernel with an initramfs of busybox, the built programs and their libraries, and runs
// guest/pc_cases.sh, which works the emulated parallel port, debug console and second UART
// through the programs and reports what it saw on the first serial port. Where a device writes
// to the host (the debug console, the second UART) the test reads the bytes there. Two boots, at
// the same time: one for the cases, one with a locked-down kernel. A third boot runs velaro at the
// console's own screen (the standard VGA), watched through QEMU's screen dumps and typed at through
// its keyboard. QX_GUEST_KVM=1 boots with KVM instead of TCG.
//
// QEMU's UART hands each byte over at once instead of at 110 bit/s: no byte is timed here.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_palette.h"
#include "kobrel_texts.h"
#include "pc_guest.h"
#include "run.h"

namespace {

using qx::test::Guest;
using namespace std::string_literals;

const std::string& kBanner = qx::test::kKobrelBanner;
const std::string kRefused =
    "no access to port 378: not permitted (EPERM): run as root or with CAP_SYS_RAWIO, or the "
    "kernel is locked down\n";

// The two boots, made once for every test of the program.
struct Boots {
    std::string skip;  // why the guest cannot be had here, or ""
    Guest::Result cases, locked;
};

const Boots& boots() {
    static const Boots made = [] {
        Boots b;
        b.skip = Guest::unavailable();
        if (!b.skip.empty()) return b;
        std::cout << "note: QEMU's UART sends each byte at once, not at 110 bit/s: no byte is "
                     "timed\n";
        const std::string guest_dir = QX_SOURCE_DIR "/tests/e2e/guest";
        Guest::Options cases{.script = guest_dir + "/pc_cases.sh",
                             .programs = {"kobrel", "serie"},
                             .files = {"/usr/bin/setpriv"},
                             .serial2 = true,
                             .debugcon = true};
        Guest::Options locked = cases;
        locked.append = "lockdown=integrity";
        // Both at once: each is a single processor's work.
        Guest one(cases), two(locked);
        one.start();
        two.start();
        b.cases = one.finish();
        b.locked = two.finish();
        return b;
    }();
    return made;
}

class PcGuest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!boots().skip.empty()) GTEST_SKIP() << boots().skip;
        for (const Guest::Result* r : {&boots().cases, &boots().locked})
            ASSERT_TRUE(r->ran_to_end) << r->problem << "\nconsole:\n" << r->console;
    }
    static const Guest::Result& cases() { return boots().cases; }
    static std::string field(const Guest::Result& r, const std::string& name,
                             const std::string& what) {
        const auto c = r.reports.find(name);
        if (c == r.reports.end()) return "<no case " + name + ">";
        const auto f = c->second.find(what);
        return f == c->second.end() ? "<no " + what + ">" : f->second;
    }
    static std::string bytes(const Guest::Result& r, const std::string& name,
                             const std::string& what) {
        return qx::test::from_hex(field(r, name, what));
    }
    static std::string send_receive(const std::string& src, const std::string& dst) {
        return kBanner + qx::test::kobrel_send_header(src, dst);
    }
};

// What kobrel shows for one byte: widened with its sign under %X, then the byte itself.
std::string shown(uint8_t byte) {
    char text[16];
    std::snprintf(text, sizeof text, "%X (",
                  static_cast<unsigned>(
                      static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(byte)))));
    return text + std::string(1, static_cast<char>(byte)) + ")";
}

std::string exchange(uint8_t sent, uint8_t received) {
    return "\nSend: " + shown(sent) + " and Receive: " + shown(received);
}

TEST_F(PcGuest, EachKeysByteWrittenToTheParallelDataLatchReadsBack) {
    // a, 0x00, 0xFF, U, 0xAA, 0x80, 0x7F, then an extended key (up) as its two bytes.
    const std::vector<uint8_t> keys = {0x61, 0x00, 0xFF, 0x55, 0xAA, 0x80, 0x7F, 0x00, 0x48};
    std::string expected = send_receive("378", "378");
    for (uint8_t key : keys)
        expected += exchange(key, key);
    EXPECT_EQ(field(cases(), "latch", "status"), "0");
    EXPECT_EQ(bytes(cases(), "latch", "err"), "");
    EXPECT_EQ(bytes(cases(), "latch", "out"), expected);
    EXPECT_EQ(field(cases(), "latch", "after"), "48") << "the latch keeps the last byte written";
}

TEST_F(PcGuest, TheStatusPortReadsAsTheGuestsOwnDevPortReadsIt) {
    const std::string devport = field(cases(), "status", "devport");
    ASSERT_EQ(devport.size(), 2u) << devport;
    const auto status = static_cast<uint8_t>(std::stoul(devport, nullptr, 16));
    ASSERT_NE(status, 0x61) << "the status port must read unlike the byte written to the data port";
    EXPECT_EQ(bytes(cases(), "status", "out"), send_receive("378", "379") + exchange(0x61, status));
}

TEST_F(PcGuest, APortNothingAnswersAtReadsFF) {
    EXPECT_EQ(bytes(cases(), "empty", "out"), send_receive("378", "300") + exchange(0x61, 0xFF));
}

// The debug console answers every read with 0xE9 and writes every byte to a file on the host.
TEST_F(PcGuest, APortAbove3FFGetsExactlyTheBytesTyped) {
    EXPECT_EQ(field(cases(), "debugcon", "status"), "0");
    EXPECT_EQ(bytes(cases(), "debugcon", "err"), "");
    EXPECT_EQ(cases().debugcon, "qx\0H"s);
    EXPECT_EQ(bytes(cases(), "debugcon", "out"), send_receive("4E9", "4E9") + exchange('q', 0xE9) +
                                                     exchange('x', 0xE9) + exchange(0x00, 0xE9) +
                                                     exchange('H', 0xE9));
}

TEST_F(PcGuest, ToggleWritesFFThen00AndTheLatchKeepsItsByteAfterTheEnd) {
    const struct {
        const char* when;
        const char* latch;
    } expected[] = {
        {"before", "5a"}, {"key1", "ff"}, {"key2", "00"}, {"key3", "ff"}, {"after", "ff"}};
    for (const auto& e : expected)
        EXPECT_EQ(field(cases(), "toggle", e.when), e.latch) << e.when;
    EXPECT_EQ(field(cases(), "toggle", "status"), "0");
    EXPECT_EQ(bytes(cases(), "toggle", "out"), kBanner + qx::test::kobrel_toggle_header("378") +
                                                   "\nSend: 0xFF\nSend: 0\nSend: 0xFF");
}

TEST_F(PcGuest, APlainUserIsRefusedWithEpermAndNothingIsWritten) {
    EXPECT_EQ(field(cases(), "user", "status"), "1");
    EXPECT_EQ(bytes(cases(), "user", "err"), "kobrel: " + kRefused);
    EXPECT_EQ(bytes(cases(), "user", "out"), kBanner);
    EXPECT_EQ(field(cases(), "user", "after"), "33") << "the latch as it was before";
}

TEST_F(PcGuest, ASetUserIdCopyDropsEveryIdAndCapabilityBeforeTheFirstKey) {
    // Seen in /proc while it waits for the first key: real, effective, saved and file-system ids.
    EXPECT_EQ(field(cases(), "suid", "Uid"), "65534_65534_65534_65534");
    EXPECT_EQ(field(cases(), "suid", "Gid"), "65534_65534_65534_65534");
    EXPECT_EQ(field(cases(), "suid", "Groups"), "");
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_EQ(field(cases(), "suid", set), "0000000000000000") << set;
    // Its port still works, and the trace the user named is not written with root's rights.
    EXPECT_EQ(field(cases(), "suid", "latch"), "61");
    EXPECT_EQ(field(cases(), "suid", "status"), "0");
    EXPECT_EQ(bytes(cases(), "suid", "err"),
              "kobrel-suid: running with raised privileges: QX_TRACE, QX_SHOT_AT and QX_RECORD "
              "ignored\n");
    EXPECT_EQ(field(cases(), "suid", "trace"), "none");
    EXPECT_EQ(bytes(cases(), "suid", "out"), send_receive("378", "378") + exchange('a', 'a'));
}

TEST_F(PcGuest, ALockedDownKernelRefusesRootAsClearly) {
    const Guest::Result& locked = boots().locked;
    EXPECT_NE(field(locked, "lockdown", "mode").find("[integrity]"), std::string::npos)
        << field(locked, "lockdown", "mode");
    EXPECT_EQ(field(locked, "lockdown", "status"), "1");
    EXPECT_EQ(bytes(locked, "lockdown", "err"), "kobrel: " + kRefused);
    EXPECT_EQ(bytes(locked, "lockdown", "out"), kBanner);
}

TEST_F(PcGuest, SerieHoldsCom2At110Bits8N1RawWhileRunningAndPutsItBackAfter) {
    const std::string running = field(cases(), "serie", "running");  // stty -a, blanks as _
    for (const char* flag :
         {"speed_110_baud", "_cs8_", "_-parenb_", "_-cstopb_", "_clocal_", "_-crtscts_", "_-ixon_",
          "_-icrnl_", "_-opost_", "_-isig_", "_-icanon_", "_-echo_"})
        EXPECT_NE(running.find(flag), std::string::npos) << flag << " in " << running;
    // The UART's own registers: 115200 / 110 = 1047 (0x417); 8 data bits, no parity, one stop
    // bit, no break (the driver sets the even-parity bit even with parity off).
    EXPECT_EQ(field(cases(), "serie", "divisor"), "0417");
    const std::string lcr = field(cases(), "serie", "lcr");
    ASSERT_EQ(lcr.size(), 2u) << lcr;
    EXPECT_EQ(std::stoul(lcr, nullptr, 16) & 0xCF, 0x03u) << lcr;
    const std::string before = field(cases(), "serie", "before");
    EXPECT_NE(before.find(':'), std::string::npos) << before;
    EXPECT_EQ(field(cases(), "serie", "after"), before);
}

TEST_F(PcGuest, SerieSendsOneFFPerKeyAndNothingElse) {
    // a, b and an extended key's two bytes.
    EXPECT_EQ(cases().serial2, std::string(4, '\xFF'));
    EXPECT_EQ(std::stol(field(cases(), "serie", "tx_after")) -
                  std::stol(field(cases(), "serie", "tx_before")),
              4)
        << "the driver's transmit count";
    EXPECT_EQ(field(cases(), "serie", "status"), "0");
    EXPECT_EQ(bytes(cases(), "serie", "err"), "");
}

// velaro at the console's screen --------------------------------------------------------------

// A screen dump (binary PPM) as 0xRRGGBB pixels.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
    double share(uint32_t colour) const {
        return pixels.empty()
                   ? 0
                   : static_cast<double>(std::count(pixels.begin(), pixels.end(), colour)) /
                         static_cast<double>(pixels.size());
    }
};

Picture read_ppm(const std::string& path) {
    Picture p;
    std::istringstream in(qx::test::read_file(path));
    std::string magic;
    int depth = 0;
    in >> magic >> p.width >> p.height >> depth;
    in.get();
    if (magic != "P6" || depth != 255 || p.width <= 0 || p.height <= 0) return {};
    std::string rgb(static_cast<size_t>(p.width * p.height * 3), '\0');
    if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) return {};
    for (size_t i = 0; i < rgb.size(); i += 3)
        p.pixels.push_back((uint32_t{static_cast<uint8_t>(rgb[i])} << 16) |
                           (uint32_t{static_cast<uint8_t>(rgb[i + 1])} << 8) |
                           static_cast<uint8_t>(rgb[i + 2]));
    return p;
}

// A library's path from the loader's cache, or "".
std::string library(const std::string& soname) {
    const auto r = qx::test::run_program("/bin/sh", {.args = {"-c", "/sbin/ldconfig -p"}});
    for (const std::string& line : qx::test::lines_of(r.out)) {
        const size_t arrow = line.find(" => ");
        if (line.find(soname + " (") != std::string::npos &&
            line.find("x86-64") != std::string::npos && arrow != std::string::npos)
            return line.substr(arrow + 4);
    }
    return "";
}

// How many of the grid's 256 cells show their colour at their centre: the grid is 16 x 16 cells of
// 20 x 12 pixels of the 320 x 200 screen, shown on a screen of any size.
int grid_cells_shown(const Picture& p, const std::vector<uint32_t>& palette,
                     std::vector<bool>* seen = nullptr) {
    int shown = 0;
    for (int n = 0; n < 256 && n < static_cast<int>(palette.size()); ++n) {
        const int x = ((n % 16) * 20 + 10) * p.width / 320;
        const int y = ((n / 16) * 12 + 6) * p.height / 200;
        const bool here = p.at(x, y) == palette[static_cast<size_t>(n)];
        shown += here;
        if (here && seen) (*seen)[static_cast<size_t>(n)] = true;
    }
    return shown;
}

TEST(PcConsole, VelaroTakesTheConsolesScreenThroughDrmAndEndsAtAKeyFromItsKeyboard) {
    if (const std::string why = Guest::unavailable(); !why.empty()) GTEST_SKIP() << why;
    // Under the sanitizers velaro and Mesa, emulated, present too seldom for a dump to catch each
    // stage whole: the plain build's run covers it.
    if (QX_SANITIZED) GTEST_SKIP() << "velaro at the console is tested in the plain build only";
    // Given the libraries SDL's console driver loads by name (KMS/DRM, gbm, EGL and OpenGL ES,
    // udev for the keyboard) and Mesa's software rasteriser
    std::vector<std::string> files;
    for (const char* soname :
         {"libSDL2-2.0.so.0", "libEGL.so.1", "libEGL_mesa.so.0", "libGLESv2.so.2", "libgbm.so.1",
          "libdrm.so.2", "libudev.so.1", "libglapi.so.0"}) {
        const std::string path = library(soname);
        if (path.empty()) GTEST_SKIP() << soname << " is not installed";
        files.push_back(path);
    }
    // (at the path Mesa searches, which the loader's cache may name through a link)
    std::error_code ec;
    const std::string dri =
        std::filesystem::canonical(library("libEGL_mesa.so.0"), ec).parent_path().string() +
        "/dri/kms_swrast_dri.so";
    const std::string vendors = "/usr/share/glvnd/egl_vendor.d";
    if (access(dri.c_str(), R_OK) != 0 || access(vendors.c_str(), R_OK) != 0)
        GTEST_SKIP() << "Mesa's DRI drivers are not installed (Debian: libgl1-mesa-dri)";
    // (and util-linux's script, for a pseudo-terminal in the guest)
    if (access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/script is not installed (Debian: bsdutils)";
    files.insert(files.end(), {dri, vendors, "/usr/bin/setpriv", "/usr/bin/script"});
    // and the kernel's modules for the standard VGA and the keyboard's event device
    const std::string kernel = Guest::kernel();
    const std::string release = kernel.substr(kernel.find("vmlinuz-") + 8);
    const auto modules = qx::test::run_program(
        "/bin/sh",
        {.args = {"-c", "/sbin/modprobe -S \"$0\" -a --show-depends bochs evdev", release}});
    if (modules.status != 0) GTEST_SKIP() << "no modules for " << kernel << ": " << modules.err;
    files.push_back("/lib/modules/" + release + "/modules.dep");
    for (const std::string& line : qx::test::lines_of(modules.out))
        if (line.rfind("insmod ", 0) == 0) files.push_back(line.substr(7, line.find(' ', 7) - 7));
    const std::vector<uint32_t> palette = qx::test::driver_palette();
    ASSERT_EQ(palette.size(), 256u);

    Guest guest({.script = QX_SOURCE_DIR "/tests/e2e/guest/velaro_cases.sh",
                 .programs = {"velaro"},
                 .files = files,
                 .vga = true,
                 .memory_mb = 1536,
                 .timeout_s = 400});
    guest.start();
    // When it starts at the console with no desktop and no QX_VIDEO
    ASSERT_NE(guest.wait_for("velaro", "started", 200), "") << guest.console();
    // Then the screen shows the grid, a banner and the spiral in turn
    bool grid = false, banner = false, spiral = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    Picture last;
    int dumps = 0, most_cells = 0;
    std::vector<bool> cells_seen(256, false);
    while (!spiral && std::chrono::steady_clock::now() < deadline &&
           guest.console().find("QXR velaro status") == std::string::npos) {
        const std::string dump = guest.dir() + "/screen.ppm";
        std::filesystem::remove(dump);
        // (QEMU may finish writing the file after its prompt has come back)
        Picture p;
        guest.monitor("screendump " + dump, [&] {
            p = read_ppm(dump);
            return !p.pixels.empty();
        });
        // One dump at a time, a moment apart: dumps asked for faster than QEMU writes them pile
        // up in its loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        if (p.pixels.empty()) continue;
        last = p;
        ++dumps;
        most_cells = std::max(most_cells, grid_cells_shown(p, palette, &cells_seen));
        // the grid with at most a cell or two covered by the walk's marker, in one picture or
        // over those before the zoom covers it (the emulated processor may take the walk's
        // seconds to bring its first picture up: each cell stands in its colour in some picture)
        if (!grid && std::count(cells_seen.begin(), cells_seen.end(), true) >= 250) grid = true;
        // a banner: a red band and a black one, the letters in their colours as they cross
        const double red = p.share(0xAA0000), black = p.share(0x000000);
        if (grid && red > 0.2 && black > 0.2 && red + black > 0.97) banner = true;
        // the spiral: thin lines of colour 35 on black, after the banners
        const double arms = p.share(palette[35]);
        if (banner && arms > 0.003 && arms + black > 0.97) spiral = true;
    }
    EXPECT_TRUE(grid) << "no grid seen in " << dumps << " screen dumps (" << most_cells
                      << " cells at most in one, "
                      << std::count(cells_seen.begin(), cells_seen.end(), true) << " in all)";
    EXPECT_TRUE(banner) << "no banner seen";
    EXPECT_TRUE(spiral) << "no spiral seen";
    EXPECT_EQ(last.width, 640) << "the window's size, full-screen";
    // and a key typed at the console's keyboard ends it after that pass
    guest.monitor("sendkey a");
    EXPECT_EQ(guest.wait_for("velaro", "status", 120), "0");
    const Guest::Result r = guest.finish();
    ASSERT_TRUE(r.ran_to_end) << r.problem << "\n" << r.console;
    const std::string err = qx::test::from_hex(r.reports.at("velaro").at("err"));
    EXPECT_EQ(err.find("no window"), std::string::npos) << err;
    EXPECT_EQ(err.find("using the terminal"), std::string::npos) << err;
    // and in a pseudo-terminal (ssh, tmux) it draws in the terminal, saying nothing
    EXPECT_EQ(qx::test::from_hex(r.reports.at("pty").at("err")), "");
    EXPECT_GT(std::stoi("0" + r.reports.at("pty").at("escapes")), 100)
        << "the terminal view's escape sequences";
    // and where the screen cannot be had, the terminal takes over with one line saying why
    EXPECT_EQ(r.reports.at("nodrm").at("line"),
              "velaro: no window (no desktop, and no DRM device for the console's screen); using "
              "the terminal");
    EXPECT_EQ(r.reports.at("norights").at("line"),
              "velaro: no window (no desktop, and no permission to use /dev/dri/card0 for the "
              "console's screen); using the terminal");
}

}  // namespace
