#include "platform/api/bios_serial.h"

#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "platform/hw/serial.h"
#include "platform/runtime/runtime.h"

namespace qx {
namespace {

// How long a send or a receive waits for the device, as the BIOS did.
constexpr int kDeviceWaitMs = 1000;

constexpr int kRates[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600, 19200};

// The one mapped port. A function-local static: it is built at the first serial call, after the
// runtime, so at a normal end (return from main, exit) it drains and is put back before the
// runtime closes the trace.
std::optional<SerialLine>& com2() {
    static std::optional<SerialLine> line;
    return line;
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

// Function 00h: AL bits 7-5 rate, 4-3 parity (x0 none, 01 odd, 11 even), 2 stop bits, 1-0 word.
LineSettings packed_settings(uint8_t al) {
    const int parity = (al >> 3) & 3;
    return LineSettings{.rate_bps = kRates[al >> 5],
                        .data_bits = 5 + (al & 3),
                        .parity = parity == 1   ? Parity::Odd
                                  : parity == 3 ? Parity::Even
                                                : Parity::None,
                        .stop_bits = (al & 4) ? 2 : 1};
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
        device = rt.settings.com2;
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
        std::fprintf(stderr, "%s: %s: %s\n", rt.program_name.c_str(), device.c_str(),
                     error.c_str());
        set_status(out, kLineTimeout, 0);
    }
    rt.trace.event(t0, "com-init %02x", out.h.ah);
}

}  // namespace

void bios_serial(const REGS& in, REGS& out) {
    Runtime& rt = Runtime::get();
    const int64_t t0 = rt.now_ns();  // the trace gives each call the time at which it starts
    const uint16_t port = in.x.dx;
    SerialLine* line = port == 1 && com2() ? &*com2() : nullptr;
    switch (in.h.ah) {
        case 0x00:
            init(port, packed_settings(in.h.al), out, t0);
            return;
        case 0x04:
            init(port, extended_settings(in), out, t0);
            return;
        case 0x01: {
            const bool sent = line && line->send(in.h.al, kDeviceWaitMs);
            out.h.ah =
                static_cast<uint8_t>((line ? line->line_status() : 0) | (sent ? 0 : kLineTimeout));
            out.h.al = in.h.al;
            rt.trace.event(t0, "com-send %02x %02x", in.h.al, out.h.ah);
            return;
        }
        case 0x02: {
            const auto byte = line ? line->receive(kDeviceWaitMs) : std::nullopt;
            out.h.ah =
                static_cast<uint8_t>((line ? line->line_status() : 0) | (byte ? 0 : kLineTimeout));
            out.h.al = byte.value_or(0);
            rt.trace.event(t0, "com-recv %02x %02x", out.h.al, out.h.ah);
            return;
        }
        case 0x03:
            set_status(out, line ? line->line_status() : kLineTimeout,
                       line ? line->modem_status() : 0);
            rt.trace.event(t0, "com-status %02x %02x", out.h.ah, out.h.al);
            return;
        case 0x05:
            // AL 0 reads the modem control bits into BL, AL 1 sets them from BL.
            if (in.h.al > 1) break;
            if (in.h.al == 1 && line) line->set_modem_control(in.h.bl);
            out.h.bl = line ? line->modem_control() : 0;
            set_status(out, line ? line->line_status() : kLineTimeout,
                       line ? line->modem_status() : 0);
            rt.trace.event(t0, "com-control %02x %02x", in.h.al, out.h.bl);
            return;
        default:
            break;
    }
    out.x.ax = in.x.ax;
    out.x.cflag = 1;
}

}  // namespace qx
