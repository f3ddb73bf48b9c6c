// The kernel debugger's output: lines a driver prints go to a sink that tests read (and to
// stderr when QMB_DEBUG is set).
#pragma once

#include <string>
#include <vector>

namespace kernel {

void DbgPrint(const std::string& text);

namespace debugger {
std::vector<std::string> lines();
void clear();
// A watch on the output, as a breakpoint on a printed line: called with each line once it is
// stored, on the printing thread and outside the sink's lock (a watch may wait for another
// thread that prints). Null removes it.
using Watch = void (*)(const std::string& line);
void set_watch(Watch watch);
} // namespace debugger

} // namespace kernel
