// What a shell command prints on its standard output (empty when it cannot be started), for tests
// that ask outside tools (ffprobe, lspci, Python) about the files the system wrote.
#pragma once

#include <cstdio>
#include <string>

namespace qmb::test_support {

inline std::string command_output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

} // namespace qmb::test_support
