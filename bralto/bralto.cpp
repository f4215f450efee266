// bralto: sets four flag bytes of a saved game, 4 at offset 20 and 0 at 5373, 6769 and 148161.
//
// Exit status: 0 after the patch, 255 after any failure (a setting it cannot take, its own output
// lost included). The patch is on disk (written and synced) before the program ends quietly; a
// failure to read, write, sync or close is reported on standard error with the file name and the
// system's reason, and leaves the file as it was.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/api/patch_file.h"
#include "platform/api/program.h"

namespace {

const qx::ProgramUsage kUsage = {
    "bralto", "[--] FICHERO",
    "A saved-game patcher: writes 4 at offset 20 and 0 at offsets 5373, 6769 and 148161 of\n"
    "the file FICHERO. After -- a name is a file name, even --help.\n",
    255};

// The one message: "Fichero %s no existe...\n\n" with the name written as the user gave it (it is
// not code page 437 text, as the message is).
void no_existe(const char* name) {
    printf("Fichero ");
    qx::print_name(name);
    printf(" no existe...\n\n");
}

enum { Patched = 0, Failed = 255 };

// Ends the run: a message that never reached standard output is a failure too, reported once
// (saying whether the file was changed all the same).
[[noreturn]] void finish(int status, bool patched) {
    if (const int error = qx::console_write_error()) {
        fprintf(stderr, "bralto: no se pudo escribir en la salida estandar: %s%s\n",
                strerror(error), patched ? "; el fichero si quedo modificado" : "");
        status = Failed;
    }
    exit(status);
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
    struct Patch {
        off_t offset;
        char value;
    };
    constexpr Patch kPatches[] = {{20, 4}, {5373, 0}, {6769, 0}, {148161, 0}};
    int f = -1;
    char c = 0;

    // The message names the first argument, or "(null)" when there is none.
    const char* name = argc > 1 ? argv[1] : "(null)";
    const char* reason = nullptr;
    if (argc != 2) {
        no_existe(name);
        finish(Failed, false);
    }

    // A write beyond a file size limit must fail with EFBIG and be reported, not kill us.
    signal(SIGXFSZ, SIG_IGN);

    // Only a regular file is patched: a device, a FIFO or a folder is never written.
    f = qx::open_regular_file(name, reason);
    if (f < 0) {
        no_existe(name);
        fflush(stdout);
        fprintf(stderr, "bralto: no se pudo abrir '%s': %s\n", qx::quoted(name).c_str(), reason);
        finish(Failed, false);
    }

    // All or nothing: a run that cannot write every byte leaves the file as it was.
    uint8_t values[4] = {};
    qx::BytePatch patches[4] = {};
    for (int i = 0; i < 4; ++i) {
        c = kPatches[i].value;
        values[i] = static_cast<uint8_t>(c);
        patches[i] = {kPatches[i].offset, &values[i], 1};
    }
    const qx::PatchFailure failure = qx::write_patches(f, name, patches, 4);
    if (failure.step != qx::PatchStep::None) {
        // A file replaced under the lock that cannot be opened again is an open failure too.
        if (failure.step == qx::PatchStep::Open) {
            no_existe(name);
            fflush(stdout);
        }
        fprintf(stderr, "bralto: %s\n", qx::describe_patch_failure(name, failure, patches).c_str());
        close(f);
        finish(Failed, false);
    }
    // On Linux the descriptor is released even when close is interrupted, and the bytes are
    // already synced, so EINTR is no failure.
    if (close(f) != 0 && errno != EINTR) {
        fprintf(stderr, "bralto: no se pudo cerrar '%s': %s\n", qx::quoted(name).c_str(),
                strerror(errno));
        finish(Failed, true);
    }
    finish(Patched, true);
}
