// The trace (QX_TRACE): one line per platform event, "<ms with three decimals> <event> <fields>",
// appended to a file and written line by line, so a killed run keeps what it traced.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

class Trace {
public:
    Trace() = default;
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    // Opens path for appending; false with the reason in error ("'<path>': <reason>"). Never
    // blocks: a FIFO that no process reads is refused, as a file that cannot be opened is.
    bool open(const std::string& path, std::string& error);
    // Writes one line: the time, then the printf-formatted event and fields. When a line cannot
    // be written whole (a full disk, the file size limit), one error line says so and the trace
    // ends there: a trace with a hole in it would mislead. A FIFO whose reader has gone is such
    // a write too (it fails with "Broken pipe"); it does not end the program.
    void event(int64_t t_ns, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    int fd_ = -1;
    bool pipe_ = false;  // a FIFO or a socket: a write may meet a reader that has gone
    std::string path_;
};

}  // namespace qx
