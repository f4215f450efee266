// velaro as the install and package tests run it: headless on the virtual clock from an empty
// folder, so that it must find its driver files beside itself.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run.h"

namespace qx::test {

// The events of a trace that start with name, without their times.
inline std::vector<std::string> trace_events(const std::string& trace, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& line : read_lines(trace)) {
        const std::string event = line.substr(line.find(' ') + 1);
        if (event.starts_with(name)) out.push_back(event);
    }
    return out;
}

// velaro from folder bin: a key during the grid ends it after the third banner, so it starts
// graphics four times and ends.
inline void expect_velaro_runs(const std::string& bin) {
    const std::string cwd = make_temp_dir();
    const std::string trace = cwd + "/trace.txt";
    const auto r = run_program(bin + "/velaro", {.env = {{"QX_VIDEO", "none"},
                                                         {"QX_CLOCK", "virtual"},
                                                         {"QX_SPEED", "max"},
                                                         {"QX_KEYS", "100:a"},
                                                         {"QX_TRACE", trace}},
                                                 .cwd = cwd});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(trace_events(trace, "initgraph"), std::vector<std::string>(4, "initgraph 11 0 0"));
    EXPECT_EQ(trace_events(trace, "exit"), std::vector<std::string>{"exit 0"});
}

}  // namespace qx::test
