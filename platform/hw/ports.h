// The I/O port space behind outp and inp: the simulated latches (QX_PORTS=sim) and direct access
// granted by the kernel (QX_PORTS=direct), with the privilege drop that follows it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qx {

using io_port_t = uint16_t;

// A simulated port space of 65,536 byte latches: a read gives the last byte written to that port,
// 0xFF for a port never written (what a read from an empty bus gives).
class SimPorts {
public:
    SimPorts() { latches_.fill(0xFF); }
    void write(io_port_t port, uint8_t value) { latches_[port] = value; }
    uint8_t read(io_port_t port) const { return latches_[port]; }

private:
    std::array<uint8_t, 65536> latches_{};
};

// The process's one simulated port space.
SimPorts& sim_ports();

// Asks the kernel for direct access to one port (ioperm; iopl for one above 0x3FF, which ioperm
// cannot grant). True when granted; otherwise false with
// error set to the text of port_refusal_text.
bool request_port_access(io_port_t port, std::string& error);
// Whether request_port_access granted this port earlier in this process.
bool port_access_granted(io_port_t port);
// "no access to port <hex>: <cause>" for a request refused with errno err; the causes a user can
// act on (no port access in the kernel, no permission, a bad range) are told apart.
std::string port_refusal_text(io_port_t port, int err);

// When the program runs set-user-ID, set-group-ID or with file capabilities, gives that up for
// good: effective and saved ids become the real ones and no capability is kept. Does nothing for
// an ordinary start. True on success; false with error set to one line naming the failed step.
bool drop_privileges(std::string& error);

}  // namespace qx
