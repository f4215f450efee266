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
    // Opens path for appending; false with the system's reason in error.
    bool open(const std::string& path, std::string& error);
    // Writes one line: the time, then the printf-formatted event and fields.
    void event(int64_t t_ns, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    int fd_ = -1;
};

}  // namespace qx
