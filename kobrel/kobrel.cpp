// kobrel: tries out I/O ports by hand. With one port number each key toggles that port between
// 0xFF and 0x00; with two, each key is written to the first port and a byte is read back from the
// second, and both are shown. ESC ends either mode and is never written.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/api/console.h"
#include "platform/api/port_access.h"
#include "platform/api/program.h"

namespace {

enum { BadArgument = 2 };

const qx::ProgramUsage kUsage = {
    "kobrel", "[SRC [DST]]",
    "An I/O port tester. With one port (hexadecimal), or three or more arguments, each key\n"
    "toggles port SRC between 0xFF and 0x00; with two, each key is written to SRC and one byte\n"
    "is read back from DST at once, and both are shown. Esc ends either mode.\n"};
constexpr signed char kEsc = 27;

// Hexadecimal digits, optionally after 0x or 0X, worth at most FFFF: what the conversion reads as
// one port, whole. Anything else (a sign, a space, a stray letter, a larger number, whose low 16
// bits would name another port) is refused, so that a typing slip never sends keys to a port the
// user did not name.
bool is_port_number(const char* text) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (text[0] == '\0') return false;
    unsigned long value = 0;
    for (; *text != '\0'; ++text) {
        const auto c = static_cast<unsigned char>(*text);
        if (!std::isxdigit(c)) return false;
        value = value * 16 +
                static_cast<unsigned long>(std::isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
        if (value > 0xFFFF) return false;
    }
    return true;
}

// The low 16 bits of a hexadecimal argument.
int16_t port_number(const char* text) {
    return static_cast<int16_t>(static_cast<uint16_t>(std::strtoul(text, nullptr, 16)));
}

struct PortArguments {
    int16_t src = 0;
    int16_t dst = 0;
    const char* bad = nullptr;  // the first argument that is not a port number, if any
};

// The port numbers of the arguments the mode uses (argc >= 2): the first and second with exactly
// two arguments, else the first only (with three or more the second plays no part either).
PortArguments read_ports(int16_t argc, char* const argv[]) {
    PortArguments ports;
    const int16_t used = argc == 3 ? 2 : 1;
    for (int16_t i = 1; i <= used; ++i) {
        if (!is_port_number(argv[i])) {
            ports.bad = argv[i];
            return ports;
        }
    }
    ports.src = port_number(argv[1]);
    if (used == 2) ports.dst = port_number(argv[2]);
    return ports;
}

// A 16-bit value as %X shows it.
unsigned hex16(int16_t value) {
    return static_cast<uint16_t>(value);
}

// The port dialogue, the program as it was: its status.
int kobrel(int argc_host, char* argv[]) {
    const int16_t argc = static_cast<int16_t>(argc_host);
    int16_t src = 0;
    int16_t dst = 0;
    signed char key = 0;
    int16_t Reset = 0;

    printf("\n\n---------------------\n\n");
    printf("QX soft.\nTest Program...\n\n");
    printf("Usage:\n Kobrel [src] [dst] \n and write character's to send...\n");
    printf("or Kobrel [src] 0 (To send 0xFF to [src]\n");
    printf("\nNote: [src] & [dst] on Hex\n\n---------------------");
    if (argc <= 1) return 0;

    Reset = 1;
    const PortArguments given = read_ports(argc, argv);
    if (given.bad != nullptr) {
        fflush(stdout);
        // The banner ends without a newline; in a terminal the refusal gets a line of its own.
        fprintf(
            stderr,
            "%skobrel: '%s' is not a port number (hexadecimal 0 to FFFF, optionally after 0x)\n",
            isatty(2) ? "\n" : "", qx::quoted(given.bad).c_str());
        return BadArgument;
    }
    src = given.src;
    dst = given.dst;

    const bool send_and_receive = argc == 3;
    const uint16_t ports[2] = {static_cast<uint16_t>(src), static_cast<uint16_t>(dst)};
    if (int status = port_access(ports, send_and_receive ? 2 : 1); status != 0) return status;

    if (send_and_receive) {
        printf("\n\nWriting: %X to %X \n(Press key to send)", hex16(src), hex16(dst));
        for (;;) {
            key = static_cast<signed char>(getch());
            if (key == kEsc) return 0;
            printf("\nSend: %X (%c)", hex16(key), key);
            outp(static_cast<uint16_t>(src), static_cast<uint8_t>(key));
            key = static_cast<signed char>(inp(static_cast<uint16_t>(dst)));
            printf(" and Receive: %X (%c)", hex16(key), key);
        }
    }

    printf("\n\nWriting: %X \n(Press key to switch bettewn 0 and 0xFF)", hex16(src));
    for (;;) {
        key = static_cast<signed char>(getch());
        if (key == kEsc) return 0;
        if (Reset != 0) {
            outp(static_cast<uint16_t>(src), 0xFF);
            printf("\nSend: 0xFF");
        } else {
            outp(static_cast<uint16_t>(src), 0x00);
            printf("\nSend: 0");
        }
        Reset = Reset == 0 ? 1 : 0;
    }
}

// Ends the run: text that never reached standard output (a full disk, a closed pipe) is a failure
// too, reported in one line; a failure status of the dialogue's own is kept.
int finish(int status) {
    if (const int error = qx::console_write_error()) {
        fprintf(stderr, "kobrel: could not write to standard output: %s\n", std::strerror(error));
        return status != 0 ? status : 1;
    }
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Only exactly --help or --version; any other argument is a port number.
    if (const auto status = qx::answer_standard_option(argc, argv, kUsage)) return *status;
    return finish(kobrel(argc, argv));
}
