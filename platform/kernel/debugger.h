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
} // namespace debugger

} // namespace kernel
