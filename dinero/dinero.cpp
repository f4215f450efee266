// dinero: gives the Greeks of a saved game 30000 of money, the 16-bit value at offset 10642.
//
// Exit status: 0 after the patch, 1 after a usage error or any failure (a setting it cannot take,
// its own output lost included). The patch is on disk (written and synced) before the program
// reports success; a failure to read, write, sync or close is reported on standard error with the
// file name and the system's reason, and leaves the saved game as it was.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/api/patch_file.h"
#include "platform/api/program.h"

namespace {

const qx::ProgramUsage kUsage = {
    "dinero", "[--] PARTIDA",
    "A saved-game patcher: gives the Greeks 30000 of money, the 16-bit value at offset 10642\n"
    "of the saved game PARTIDA. After -- a name is a file name, even --help.\n"};

enum { Patched = 0, Failed = 1 };

// Ends the run: a heading or a message that never reached standard output is a failure too,
// reported once (saying whether the saved game was changed all the same).
int finish(int status, bool patched) {
    if (const int error = qx::console_write_error()) {
        fprintf(stderr, "dinero: no se pudo escribir en la salida estandar: %s%s\n",
                strerror(error), patched ? "; la partida si quedo modificada" : "");
        return Failed;
    }
    return status;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (const auto status = qx::answer_standard_option(argc, argv, kUsage)) return *status;
    qx::check_console_setting(Failed);
    // "--" ends the options, so that a file named --help can still be patched.
    if (argc > 1 && std::strcmp(argv[1], "--") == 0) {
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    constexpr off_t kMoneyOffset = 10642;  // 0x2992: the Greeks' treasury, little-endian
    int file = -1;
    uint8_t buffer[2] = {0x30, 0x75};  // 30000

    printf(
        " \xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9"
        " D I N E R O "
        "\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9\xF9 \n ");
    printf("\n ");
    printf(" A que jode cuando te quedas sin dinero, eh! \n ");
    printf(" pues ahora ese problema se va a acabar... \n ");
    printf("\n ");
    printf("NOTA: Solo valido para la civiliz. de los GRIEGOS: ( la mia!!! )\n ");
    fflush(stdout);  // the heading comes before any message on standard error

    if (argc != 2) {
        printf(" debe especificar la partida a MODIFICAR!!! \n ");
        return finish(Failed, false);
    }
    const char* name = argv[1];

    // A write beyond a file size limit must fail with EFBIG and be reported, not kill us.
    signal(SIGXFSZ, SIG_IGN);

    // Only a regular file is patched: a device, a FIFO or a folder is never written.
    const char* reason = nullptr;
    file = qx::open_regular_file(name, reason);
    if (file < 0) {
        printf(" No se pudo abrir el fichero, sigue racaneando pasta por hay... \n");
        fflush(stdout);
        fprintf(stderr, "dinero: no se pudo abrir '%s': %s\n", qx::quoted(name).c_str(), reason);
        return finish(Failed, false);
    }

    // All or nothing: a patch that cannot be completed leaves the saved game as it was.
    const qx::BytePatch patch = {kMoneyOffset, buffer, sizeof buffer};
    const qx::PatchFailure failure = qx::write_patches(file, name, &patch, 1);
    if (failure.step != qx::PatchStep::None) {
        // A save replaced under the lock that cannot be opened again is an open failure too.
        if (failure.step == qx::PatchStep::Open) {
            printf(" No se pudo abrir el fichero, sigue racaneando pasta por hay... \n");
            fflush(stdout);
        }
        fprintf(stderr, "dinero: %s\n", qx::describe_patch_failure(name, failure, &patch).c_str());
        close(file);
        return finish(Failed, false);
    }
    // On Linux the descriptor is released even when close is interrupted, and the bytes are
    // already synced, so EINTR is no failure.
    if (close(file) != 0 && errno != EINTR) {
        fprintf(stderr, "dinero: no se pudo cerrar '%s': %s\n", qx::quoted(name).c_str(),
                strerror(errno));
        return finish(Failed, true);
    }
    return finish(Patched, true);
}
