// The serial line and the BIOS serial service on real pseudo-terminal pairs.
#include "platform/hw/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/api/console.h"
#include "platform/core/clock.h"
#include "platform/hw/terminal_mode.h"

namespace {

// A pseudo-terminal pair; the test is the far end (the master side).
struct Pty {
    int master = -1;
    std::string device;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) device = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// The service's COM2 is a pty made before the machine reads its settings.
Pty& com2_pty() {
    static Pty pty;
    return pty;
}
const bool g_env = [] {
    setenv("QX_VIDEO", "none", 1);
    setenv("QX_CLOCK", "virtual", 1);
    setenv("QX_COM2", com2_pty().device.c_str(), 1);
    return true;
}();

// Waits until the device side sees input (the pty hands bytes over a moment later).
void wait_readable(const qx::SerialLine& line) {
    for (int i = 0; i < 200 && !(line.line_status() & qx::kLineDataReady); ++i)
        usleep(5000);
}

TEST(SerialLine, ReportsDataReadyFromTheInputQueue) {
    Pty pty;
    std::string error;
    auto line = qx::SerialLine::open(pty.device, {}, error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->line_status() & qx::kLineDataReady, 0);

    ASSERT_EQ(write(pty.master, "Z", 1), 1);
    wait_readable(*line);
    EXPECT_NE(line->line_status() & qx::kLineDataReady, 0);
}

TEST(SerialLine, RefusesSettingsTheDeviceDoesNotTakeAndLeavesItAsItWas) {
    // Given a pty, which knows only 8 data bits without parity
    Pty pty;
    const int fd = open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios before{};
    tcgetattr(fd, &before);

    std::string error;
    auto line = qx::SerialLine::open(
        pty.device, {.rate_bps = 110, .data_bits = 7, .parity = qx::Parity::Even}, error);

    EXPECT_FALSE(line);
    EXPECT_EQ(error, "the device does not take 110 bit/s 7E1");
    termios after{};
    tcgetattr(fd, &after);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    // and the lock went with it
    EXPECT_TRUE(qx::SerialLine::open(pty.device, {}, error)) << error;
    EXPECT_FALSE(qx::SerialLine::open(pty.device, {.rate_bps = 12345}, error));
    EXPECT_EQ(error, "unsupported line settings (12345 bit/s 8N1)");
    close(fd);
}

TEST(SerialLine, IsHeldExclusivelyUntilClosed) {
    Pty pty;
    std::string error;
    auto first = qx::SerialLine::open(pty.device, {}, error);
    ASSERT_TRUE(first) << error;

    EXPECT_FALSE(qx::SerialLine::open(pty.device, {}, error));
    EXPECT_EQ(error, "held by another program");
    first->close(qx::SerialLine::Drain::Wait);
    EXPECT_TRUE(qx::SerialLine::open(pty.device, {}, error)) << error;
}

TEST(SerialLine, ASendTimesOutWhenTheFarEndReadsNothing) {
    // Given a line whose far end never reads, filled up
    Pty pty;
    std::string error;
    auto line = qx::SerialLine::open(pty.device, {}, error);
    ASSERT_TRUE(line) << error;
    long sent = 0;
    while (sent < (1L << 22) && line->send(0xFF, 0))
        ++sent;
    ASSERT_LT(sent, 1L << 22);

    // When one more byte is sent, it waits for room and gives up
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(line->send(0xFF, qx::monotonic_ns() + 100'000'000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    line->close(qx::SerialLine::Drain::Drop);
}

TEST(SerialLine, ASendFailsAtOnceWhenTheFarEndIsGone) {
    Pty pty;
    std::string error;
    auto line = qx::SerialLine::open(pty.device, {}, error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(line->send(0xFF, qx::monotonic_ns() + 100'000'000));

    close(pty.master);
    pty.master = -1;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(line->send(0xFF, qx::monotonic_ns() + 5'000'000'000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

// One device whose settings were saved twice, by the terminal's raw mode and by a line, in
// either order: put back newest first, it ends as it was before both.
TEST(SerialLine, SettingsSavedTwiceOnOneDeviceComeBackAsTheyWereBeforeBoth) {
    for (const bool line_first : {true, false}) {
        SCOPED_TRACE(line_first ? "the line first" : "raw mode first");
        // Given a device in its own settings
        Pty pty;
        const int fd = open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        termios before{};
        ASSERT_EQ(tcgetattr(fd, &before), 0);
        // When both change them, one after the other, and everything is put back
        std::string error;
        std::optional<qx::SerialLine> line;
        if (line_first) line = qx::SerialLine::open(pty.device, {}, error);
        ASSERT_TRUE(qx::terminal_enter_raw(fd));
        if (!line_first) line = qx::SerialLine::open(pty.device, {}, error);
        ASSERT_TRUE(line) << error;
        qx::put_back_device_settings(qx::SerialLine::Drain::Drop);
        // Then the device is as it was
        termios after{};
        ASSERT_EQ(tcgetattr(fd, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        // And closing the line afterwards changes nothing more
        line->close(qx::SerialLine::Drain::Drop);
        qx::terminal_restore();
        termios closed{};
        ASSERT_EQ(tcgetattr(fd, &closed), 0);
        EXPECT_EQ(closed.c_lflag, before.c_lflag);
        EXPECT_EQ(cfgetospeed(&closed), cfgetospeed(&before));
        close(fd);
    }
}

REGS call(uint8_t ah, uint8_t al, uint16_t dx, uint16_t bx = 0, uint16_t cx = 0,
          int interrupt = 0x14) {
    REGS r{};
    r.h.ah = ah;
    r.h.al = al;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    int86(interrupt, &r, &r);
    return r;
}

TEST(BiosSerial, FollowsTheRegisterConventions) {
    ASSERT_FALSE(com2_pty().device.empty());
    // Extended set-up of COM2 as serie asks: 8N1 at 110 bit/s, the transmitter idle.
    REGS r = call(0x04, 0x00, 1, 0x0000, 0x0300);
    EXPECT_EQ(r.x.cflag, 0);
    EXPECT_EQ(r.h.ah, 0x60);
    // One byte sent reaches the far end.
    r = call(0x01, 0x41, 1);
    EXPECT_EQ(r.h.ah & 0x80, 0);
    EXPECT_EQ(r.h.al, 0x41);
    pollfd p{com2_pty().master, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char byte = 0;
    EXPECT_EQ(read(com2_pty().master, &byte, 1), 1);
    EXPECT_EQ(byte, 'A');
    // 7 data bits and even parity: the pty cannot, a failed set-up; so is COM1, mapped to nothing.
    EXPECT_EQ(call(0x04, 0x00, 1, 0x0200, 0x0200).h.ah, 0x80);
    EXPECT_EQ(call(0x04, 0x00, 0, 0x0000, 0x0300).h.ah, 0x80);
    // With no line set up, a send times out.
    EXPECT_EQ(call(0x01, 0xFF, 1).h.ah & 0x80, 0x80);
    // A function or an interrupt not known (the services no program here uses among them):
    // carry set, AX as it was.
    for (const uint8_t function : {0x00, 0x02, 0x03, 0x05, 0x09}) {
        r = call(function, 0x12, 1);
        EXPECT_EQ(r.x.cflag, 1) << int{function};
        EXPECT_EQ(r.x.ax, function << 8 | 0x12) << int{function};
    }
    r = call(0x00, 0x03, 0, 0, 0, 0x21);
    EXPECT_EQ(r.x.cflag, 1);
    EXPECT_EQ(r.x.ax, 0x0003);
}

}  // namespace
