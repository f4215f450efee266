// The console stream behind stdout. The programs print code page 437 bytes with printf, as they
// always did; this stream turns them into the terminal's charset on the way to file descriptor 1.
// Each code page 437 byte becomes one complete UTF-8 sequence, so translating per write never
// splits a character, however stdio cuts its buffer.
//
// Only C stdio is covered: std::cout keeps the stream it found at start-up, and no qx program
// uses it.
#include "platform/output/console_stream.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/core/charset.h"
#include "platform/core/std_fds.h"
#include "platform/core/write_all.h"

namespace qx {

namespace {

Charset g_charset = Charset::Utf8;
// While print_name writes: the bytes are already in the output charset.
bool g_translated = false;
// The errno of the first write to fd 1 that failed; 0 while every write has arrived.
int g_write_errno = 0;

// The stream's write function. It reports how many of the caller's bytes reached fd 1 (in whole
// chunks); fewer than asked marks the stream as failed, with errno from write(2).
ssize_t console_write(void* /*cookie*/, const char* buf, size_t size) {
    constexpr size_t kChunk = 1024;
    size_t done = 0;
    while (done < size) {
        size_t len = size - done < kChunk ? size - done : kChunk;
        const std::string_view in(buf + done, len);
        const std::string out = g_translated ? std::string(in) : cp437_to_output(in, g_charset);
        if (!write_all(1, out.data(), out.size())) {
            if (g_write_errno == 0) g_write_errno = errno != 0 ? errno : EIO;
            return static_cast<ssize_t>(done);
        }
        done += len;
    }
    return static_cast<ssize_t>(done);
}

// Runs before main and before the ordinary static initialisers, so that any text a program
// prints goes through the console stream.
__attribute__((constructor(101))) void install_console_stream() {
    // First of all: nothing is opened before the standard descriptors are safe.
    fill_closed_standard_fds();
    // A value it cannot take is refused by each program at its start, with its own status
    // (check_console_setting); until then the stream writes UTF-8.
    std::string refusal;
    g_charset = charset_from_environment(refusal).value_or(Charset::Utf8);
    cookie_io_functions_t functions{};
    functions.write = console_write;
    FILE* stream = fopencookie(nullptr, "w", functions);
    if (stream == nullptr) return;  // no memory: keep the plain stdout
    if (isatty(1))
        setvbuf(stream, nullptr, _IONBF, 0);
    else
        setvbuf(stream, nullptr, _IOFBF, BUFSIZ);
    // The original stdout holds nothing yet; it stays open (closing it would close fd 1).
    stdout = stream;
}

}  // namespace

int console_write_error() {
    std::fflush(stdout);
    return g_write_errno;
}

void print_name(const char* name) {
    // Translated whole here, then passed through the stream as it is: however stdio cuts it up,
    // no character is split, and the name keeps its place among the program's texts.
    const std::string out = name_to_output(name, g_charset);
    std::fflush(stdout);
    g_translated = true;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    g_translated = false;
}

}  // namespace qx
