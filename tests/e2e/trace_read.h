// Reading a program's trace (QX_TRACE) back: one line an event, its program time in ms with three
// decimals ("12.345"), then the event's name and its fields.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace qx::test {

// A trace line: its program time in whole µs (as written, "12.345" is 12345) and the rest.
struct TraceLine {
    long long us = 0;
    std::string event;  // the name and the fields

    double ms() const { return static_cast<double>(us) / 1000.0; }
    std::string name() const { return event.substr(0, event.find(' ')); }
    std::string fields() const {
        const size_t space = event.find(' ');
        if (space == std::string::npos) return {};
        const size_t from = event.find_first_not_of(' ', space);
        return from == std::string::npos ? std::string() : event.substr(from);
    }
};

inline std::vector<TraceLine> read_trace(const std::string& path) {
    std::vector<TraceLine> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t dot = line.find('.'), space = line.find(' ');
        if (dot == std::string::npos || space == std::string::npos || dot > space) continue;
        lines.push_back({std::stoll(line.substr(0, dot)) * 1000 +
                             std::stoll(line.substr(dot + 1, space - dot - 1)),
                         line.substr(space + 1)});
    }
    return lines;
}

// A trace line taken apart: its program time in ms, its event's name and the fields after it.
struct TraceEvent {
    double ms = 0;
    std::string name;    // "delay", "shot", ...
    std::string fields;  // the rest of the line
};

inline std::vector<TraceEvent> read_trace_events(const std::string& path) {
    std::vector<TraceEvent> events;
    for (const TraceLine& line : read_trace(path))
        events.push_back({line.ms(), line.name(), line.fields()});
    return events;
}

// The program time (ms) of the n-th line whose event starts with event, or -1.
inline double trace_time(const std::vector<TraceLine>& trace, const std::string& event, int n = 1) {
    for (const TraceLine& line : trace)
        if (line.event.rfind(event, 0) == 0 && --n == 0) return line.ms();
    return -1;
}

}  // namespace qx::test
