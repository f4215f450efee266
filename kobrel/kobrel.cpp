// kobrel: tries out I/O ports by hand. With one port number each key toggles that port between
// 0xFF and 0x00; with two, each key is written to the first port and a byte is read back from the
// second, and both are shown. ESC ends either mode and is never written.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "platform/api/console.h"
#include "platform/api/port_access.h"

namespace {

enum { BadArgument = 2 };
constexpr signed char kEsc = 27;

// One to four hexadecimal digits, optionally after 0x or 0X. Anything else is refused, so that a
// typing slip never sends keys to a port the user did not name.
bool is_port_number(const char* text) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    int digits = 0;
    for (; text[digits] != '\0'; ++digits) {
        if (digits == 4 || !std::isxdigit(static_cast<unsigned char>(text[digits]))) return false;
    }
    return digits > 0;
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

// The port numbers of the first and second arguments (argc >= 2); the third and later play no
// part.
PortArguments read_ports(int16_t argc, char* const argv[]) {
    PortArguments ports;
    for (int16_t i = 1; i < argc && i <= 2; ++i) {
        if (!is_port_number(argv[i])) {
            ports.bad = argv[i];
            return ports;
        }
    }
    ports.src = port_number(argv[1]);
    if (argc >= 3) ports.dst = port_number(argv[2]);
    return ports;
}

// A 16-bit value as %X shows it.
unsigned hex16(int16_t value) {
    return static_cast<uint16_t>(value);
}

}  // namespace

int main(int argc_host, char* argv[]) {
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
        fprintf(stderr, "%skobrel: '%s' is not a port number (1 to 4 hex digits, optionally 0x)\n",
                isatty(2) ? "\n" : "", given.bad);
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
