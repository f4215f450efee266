// The console stream behind stdout. The programs print code page 437 bytes with printf, as they
// always did; this stream turns them into the terminal's charset on the way to file descriptor 1.
// Each code page 437 byte becomes one complete UTF-8 sequence, so translating per write never
// splits a character, however stdio cuts its buffer.
//
// Only C stdio is covered: std::cout keeps the stream it found at start-up, and no qx program
// uses it.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/core/charset.h"
#include "platform/output/console_stream.h"

namespace qx {

namespace {

struct ConsoleState {
    Charset charset = Charset::Utf8;
    // A "\n" is a plain line feed, as Linux terminals expect, unless the terminal is in raw mode
    // (no output post-processing), where the carriage return must be written too.
    bool raw_newlines = false;
    // While print_name writes: the bytes are already in the output charset.
    bool translated = false;
};

ConsoleState g_console;

// Writes all of data to fd 1, going on after partial writes and interrupted calls.
bool write_all(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(1, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string translate(std::string_view bytes) {
    std::string out =
        g_console.translated ? std::string(bytes) : cp437_to_output(bytes, g_console.charset);
    if (!g_console.raw_newlines) return out;
    std::string raw;
    raw.reserve(out.size() + out.size() / 8);
    for (char ch : out) {
        if (ch == '\n') raw += '\r';
        raw += ch;
    }
    return raw;
}

// The stream's write function. It reports how many of the caller's bytes reached fd 1 (in whole
// chunks); fewer than asked marks the stream as failed, with errno from write(2).
ssize_t console_write(void* /*cookie*/, const char* buf, size_t size) {
    constexpr size_t kChunk = 1024;
    size_t done = 0;
    while (done < size) {
        size_t len = size - done < kChunk ? size - done : kChunk;
        if (!write_all(translate(std::string_view(buf + done, len))))
            return static_cast<ssize_t>(done);
        done += len;
    }
    return static_cast<ssize_t>(done);
}

// Runs before main and before the ordinary static initialisers, so that any text a program
// prints goes through the console stream.
__attribute__((constructor(101))) void install_console_stream() {
    g_console.charset = charset_from_environment();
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

void flush_console() {
    std::fflush(stdout);
}

void print_name(const char* name) {
    // Translated whole here, then passed through the stream as it is: however stdio cuts it up,
    // no character is split, and the name keeps its place among the program's texts.
    const std::string out = name_to_output(name, g_console.charset);
    std::fflush(stdout);
    g_console.translated = true;
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    g_console.translated = false;
}

bool console_raw_newlines(bool on) {
    std::fflush(stdout);
    bool previous = g_console.raw_newlines;
    g_console.raw_newlines = on;
    return previous;
}

}  // namespace qx
