// Linked into every program of the web build, in place of the console stream of the native
// build: a page has no terminal, so the console is the machine's text screen, as it was for DOS.
// The page hands each byte the program writes to standard output to qx_web_console_byte, which
// puts it on the text screen at the cursor; the page shows it with the next frame.
#include <errno.h>

#include <cstdio>
#include <string_view>

#include "platform/core/teletype.h"
#include "platform/output/console_stream.h"
#include "platform/runtime/runtime.h"

// The page's side, in web/qx-library.js.
extern "C" void qx_page_program_name(char* buffer, int size);

namespace qx {
namespace {

// Before the ordinary static initialisers, so that the machine, built by one of them, already
// knows its name.
__attribute__((constructor(101))) void prepare_page_program() {
    // The program's name, as the page gave it (argv[0]).
    static char name[64] = {};
    qx_page_program_name(name, sizeof name);
    if (name[0] != '\0') program_invocation_short_name = program_invocation_name = name;
    // Each printf shows at once, as on a DOS console.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

// The machine is built before main, as in the native build, so that a malformed setting is
// refused before the program does anything.
[[maybe_unused]] const bool g_started = (Runtime::get(), true);

}  // namespace

// The page's console is the text screen, which takes every byte: nothing written can be lost.
int console_write_error() {
    std::fflush(stdout);
    return 0;
}

}  // namespace qx

extern "C" {

// One byte the program wrote to standard output.
[[gnu::used]] void qx_web_console_byte(int byte) {
    qx::VideoState& video = qx::Runtime::get().video_state();
    const char c = static_cast<char>(byte);
    qx::teletype_write(video.text, video.cursor_row, video.cursor_col, std::string_view(&c, 1));
}

// The page ends a main that has returned through here, as the C start-up would have.
[[gnu::used]] void qx_web_exit(int status) {
    qx::Runtime::get().exit_now(status);
}

// The 4000 bytes of the text screen, for the page's tests.
[[gnu::used]] const uint8_t* qx_web_text_screen() {
    return qx::Runtime::get().video_state().text.bytes().data();
}
}
