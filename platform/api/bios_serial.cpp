#include "platform/api/bios_serial.h"

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "platform/core/error_line.h"
#include "platform/core/quote.h"
#include "platform/hw/serial.h"
#include "platform/runtime/runtime.h"

namespace qx {
namespace {

// How long a send or a receive waits for the device, as the BIOS did.
constexpr int64_t kDeviceWaitNs = 1'000'000'000;

// Sends one byte, waiting for the device as a pause waits: on the real clock a wait that runs out
// ends at its deadline in program time, and one that ends when the device takes the byte (or goes
// away) catches program time up with real time, as a key wait does. On the virtual clock the
// device's wait is real time of its own and program time stays where it was.
bool send_paced(Runtime& rt, SerialLine& line, uint8_t byte, int64_t t0) {
    const bool real = !rt.program_clock().is_virtual();
    const int64_t deadline = t0 + kDeviceWaitNs;
    bool waited = false;
    const bool sent = line.send(
        byte, real ? rt.program_clock().monotonic_at(deadline) : monotonic_ns() + kDeviceWaitNs,
        &waited);
    if (real && waited) {
        if (!sent && rt.program_clock().real_ns() >= deadline)
            rt.program_clock().wait_until(deadline);
        else
            rt.program_clock().catch_up();
    }
    return sent;
}

constexpr int kRates[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200};

// The one mapped port, never destroyed: at the end the runtime puts its settings back, after
// its queued bytes have left, in order with the terminal's (put_back_device_settings), and the
// process's end closes it.
std::optional<SerialLine>& com2() {
    static auto* line = new std::optional<SerialLine>();
    return *line;
}

// Function 04h: AL break, BH parity, BL stop bits, CH word length, CL rate.
std::optional<LineSettings> extended_settings(const REGS& in) {
    const ByteRegs& r = in.h;
    if (r.al > 1 || r.bh > 4 || r.bl > 1 || r.ch > 3 || r.cl >= std::size(kRates))
        return std::nullopt;
    static constexpr Parity kParity[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark,
                                         Parity::Space};
    return LineSettings{.rate_bps = kRates[r.cl],
                        .data_bits = 5 + r.ch,
                        .parity = kParity[r.bh],
                        .stop_bits = 1 + r.bl,
                        .send_break = r.al == 1};
}

void set_status(REGS& out, uint8_t line, uint8_t modem) {
    out.h.ah = line;
    out.h.al = modem;
}

// Opens the port anew with line and returns its status.
void init(uint16_t port, const std::optional<LineSettings>& line, REGS& out, int64_t t0) {
    Runtime& rt = Runtime::get();
    std::string device = "COM" + std::to_string(port + 1);
    std::string error = "no device stands for this port (only COM2, through QX_COM2)";
    if (port == 1) {
        device = rt.active_settings().com2;
        com2().reset();  // a port set up before lets its bytes go first
        if (!line) {
            error = "unsupported line settings";
        } else {
            com2() = SerialLine::open(device, *line, error);
        }
    }
    if (port == 1 && com2()) {
        set_status(out, com2()->line_status(), com2()->modem_status());
    } else {
        error_line("%s: %s", quoted(device).c_str(), error.c_str());
        set_status(out, kLineTimeout, 0);
    }
    rt.trace_log().event(t0, "com-init %02x", out.h.ah);
}

}  // namespace

void bios_serial(const REGS& in, REGS& out) {
    Runtime& rt = Runtime::get();
    const int64_t t0 = rt.now_ns();  // the trace gives each call the time at which it starts
    const uint16_t port = in.x.dx;
    SerialLine* line = port == 1 && com2() ? &*com2() : nullptr;
    switch (in.h.ah) {
        case 0x04:
            init(port, extended_settings(in), out, t0);
            return;
        case 0x01: {
            const bool sent = line && send_paced(rt, *line, in.h.al, t0);
            out.h.ah =
                static_cast<uint8_t>((line ? line->line_status() : 0) | (sent ? 0 : kLineTimeout));
            out.h.al = in.h.al;
            rt.trace_log().event(t0, "com-send %02x %02x", in.h.al, out.h.ah);
            return;
        }
        default:
            break;
    }
    out.x.ax = in.x.ax;
    out.x.cflag = 1;
}

}  // namespace qx
