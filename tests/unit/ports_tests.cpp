// The port space behind outp and inp: the simulated latches and the refusal texts of direct access.
#include <errno.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/api/console.h"
#include "platform/hw/ports.h"

namespace {

TEST(SimPorts, APortNeverWrittenReadsFF) {
    const qx::SimPorts ports;
    for (qx::io_port_t port : {0x0000, 0x0080, 0x0378, 0xFFFF})
        EXPECT_EQ(ports.read(port), 0xFF);
}

TEST(SimPorts, TheLastWriteWinsAndStaysOnItsOwnPort) {
    // Given a port written twice
    qx::SimPorts ports;
    ports.write(0x378, 0x12);
    ports.write(0x378, 0x00);
    ports.write(0xFFFF, 0x5A);
    // Then it reads its last byte, and its neighbours keep theirs
    EXPECT_EQ(ports.read(0x378), 0x00);
    EXPECT_EQ(ports.read(0x377), 0xFF);
    EXPECT_EQ(ports.read(0x379), 0xFF);
    EXPECT_EQ(ports.read(0xFFFF), 0x5A);
    EXPECT_EQ(ports.read(0x0000), 0xFF) << "the top port does not wrap onto port 0";
}

TEST(PortRefusal, NamesThePortAndTellsTheCausesApart) {
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {ENOSYS, "no access to port 378: the kernel offers no I/O port access (ENOSYS)"},
        {EPERM,
         "no access to port 378: not permitted (EPERM): run as root or with CAP_SYS_RAWIO, or the "
         "kernel is locked down"},
        {EINVAL, "no access to port 378: not a valid port range (EINVAL)"},
        {EIO, "no access to port 378: Input/output error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qx::port_refusal_text(0x378, c.err), c.text);
}

TEST(PortAccess, NoPortIsGrantedUntilAsked) {
    EXPECT_FALSE(qx::port_access_granted(0x378));
    EXPECT_FALSE(qx::port_access_granted(0x0000));
}

// Without a granted ioperm an out instruction would end the program with SIGSEGV (and never
// reach the port): outp refuses with a message instead. Nothing is written either way.
TEST(PortAccessDeathTest, DirectUseOfAPortNeverAskedForEndsWithAMessage) {
    EXPECT_EXIT(
        {
            setenv("QX_PORTS", "direct", 1);
            setenv("QX_VIDEO", "none", 1);
            outp(0x378, 0x00);
        },
        testing::ExitedWithCode(1), "port 378 used without access to it");
}

}  // namespace
