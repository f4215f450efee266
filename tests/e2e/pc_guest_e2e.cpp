// kobrel and serie on a PC's own hardware: a virtual PC (QEMU, no disk, no network) boots the
// system's kernel with an initramfs of busybox, the built programs and their libraries, and runs
// guest/pc_cases.sh, which works the emulated parallel port, debug console and second UART
// through the programs and reports what it saw on the first serial port. Where a device writes
// to the host (the debug console, the second UART) the test reads the bytes there. Two boots, at
// the same time: one for the cases, one with a locked-down kernel. QX_GUEST_KVM=1 boots with KVM
// instead of TCG.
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

#include "pc_guest.h"
#include "run.h"

namespace {

using qx::test::Guest;
using namespace std::string_literals;

const std::string kBanner =
    "\n\n---------------------\n\n"
    "QX soft.\nTest Program...\n\n"
    "Usage:\n Kobrel [src] [dst] \n and write character's to send...\n"
    "or Kobrel [src] 0 (To send 0xFF to [src]\n"
    "\nNote: [src] & [dst] on Hex\n\n---------------------";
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
        return kBanner + "\n\nWriting: " + src + " to " + dst + " \n(Press key to send)";
    }
};

// What kobrel shows for one byte: widened with its sign under %X, then the byte itself.
std::string shown(uint8_t byte) {
    char text[16];
    std::snprintf(text, sizeof text, "%X (", static_cast<unsigned>(static_cast<uint16_t>(
                                                  static_cast<int16_t>(static_cast<int8_t>(byte)))));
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
    EXPECT_EQ(bytes(cases(), "debugcon", "out"),
              send_receive("4E9", "4E9") + exchange('q', 0xE9) + exchange('x', 0xE9) +
                  exchange(0x00, 0xE9) + exchange('H', 0xE9));
}

TEST_F(PcGuest, ToggleWritesFFThen00AndTheLatchKeepsItsByteAfterTheEnd) {
    const struct {
        const char* when;
        const char* latch;
    } expected[] = {{"before", "5a"}, {"key1", "ff"}, {"key2", "00"}, {"key3", "ff"}, {"after", "ff"}};
    for (const auto& e : expected)
        EXPECT_EQ(field(cases(), "toggle", e.when), e.latch) << e.when;
    EXPECT_EQ(field(cases(), "toggle", "status"), "0");
    EXPECT_EQ(bytes(cases(), "toggle", "out"),
              kBanner + "\n\nWriting: 378 \n(Press key to switch bettewn 0 and 0xFF)" +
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
    for (const char* flag : {"speed_110_baud", "_cs8_", "_-parenb_", "_-cstopb_", "_clocal_",
                             "_-crtscts_", "_-ixon_", "_-icrnl_", "_-opost_", "_-isig_",
                             "_-icanon_", "_-echo_"})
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

}  // namespace
