// Runs a command line the test wrote itself (an independent oracle or a peer
// program, through the shell as popen does) and collects its standard output.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

// What the command wrote to its standard output; *status gets pclose's status,
// or -1 when the command could not be started.
inline std::string commandOutput(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

// The output lines (without their line ends); none unless the command ran and
// exited with status 0.
inline std::vector<std::string> commandLines(const std::string& cmd) {
    int status = 0;
    std::string out = commandOutput(cmd, &status);
    std::vector<std::string> lines;
    if (status != 0) return lines;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
