// A serial line on a host tty device: opened exclusively, set up raw with the line settings the
// programs ask for, and put back as it was on every way out. The BIOS serial service
// (bios_serial.h) sits on top of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qx {

// Line status bits, as the BIOS reports them.
inline constexpr uint8_t kLineDataReady = 0x01;
inline constexpr uint8_t kLineHoldingEmpty = 0x20;      // room to hand over another byte
inline constexpr uint8_t kLineTransmitterEmpty = 0x40;  // nothing left to send
inline constexpr uint8_t kLineTimeout = 0x80;

enum class Parity { None, Odd, Even, Mark, Space };

struct LineSettings {
    int rate_bps = 110;
    int data_bits = 8;  // 5..8
    Parity parity = Parity::None;
    int stop_bits = 1;  // 1 or 2
    bool send_break = false;
};

// Bits one character takes on the line: start, data, parity, stop.
int bits_per_char(const LineSettings& line);

class SerialLine {
public:
    // Opens device non-blocking, close-on-exec, not as the controlling terminal, exclusively
    // (flock and TIOCEXCL; a line another program holds with either is refused, even as root; a
    // TIOCEXCL left by a program that is gone, where no other process has the line open and it
    // is no session's terminal, is taken over, which only root can, the kernel refusing others),
    // and sets it raw to line with modem-control lines ignored and no flow control, verified by
    // reading the settings back. The program's own terminal (its controlling terminal, or the
    // device of its standard input, output or error, by any name: /dev/tty, its pty, a link) is
    // refused before anything is changed on it. Nothing on failure, with error set to the reason.
    static std::optional<SerialLine> open(const std::string& device, const LineSettings& line,
                                          std::string& error);
    SerialLine(SerialLine&& other) noexcept;
    SerialLine& operator=(SerialLine&& other) noexcept;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    // A normal end: close(Drain::Wait).
    ~SerialLine();

    enum class Drain { Wait, Drop };
    // Wait: lets what is queued leave, bounded by the time it needs on the line plus a margin,
    // then drops the rest; Drop: drops it at once. Then puts the original settings back, unlocks
    // and closes. Idempotent.
    void close(Drain drain) noexcept;

    // Hands one byte to the device, waiting for room until deadline_ns on the monotonic clock
    // (monotonic_ns) at the latest. False when it could not (flow held, queue full, device gone).
    // waited, when given, says whether it had to wait.
    bool send(uint8_t byte, int64_t deadline_ns, bool* waited = nullptr);
    // Data ready from the input queue; holding register and transmitter empty from the output
    // queue where the driver tells.
    uint8_t line_status() const;
    // Modem status bits 4..7 (CTS, DSR, RI, DCD); 0 where the device has no modem lines.
    uint8_t modem_status() const;

private:
    SerialLine(int fd, int slot, const LineSettings& line) : fd_(fd), slot_(slot), line_(line) {}
    int fd_ = -1;
    int slot_ = -1;  // its entry in the table the signal handler restores from
    LineSettings line_{};
};

// Puts back the settings of every open line and of the terminal's raw mode (terminal_mode.h),
// newest saved first, so that a device whose settings were saved twice ends as it was before
// both. Drain::Wait lets each line's queued bytes leave first, bounded as close does; Drain::Drop
// drops them and is safe in a signal handler. The lines stay open, given up by the program's end
// or their close.
void put_back_device_settings(SerialLine::Drain drain) noexcept;

}  // namespace qx
