// Test helper: a Python script written by the test, run under the system's
// /usr/bin/python3 (Debian's numpy and scipy) as an independent oracle.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

namespace oracle {

// Runs the script with the input text on its standard input and returns every
// number it printed, in order; empty when it could not run.
inline std::vector<double> python(const std::string& script, const std::string& input) {
    TempDir dir;
    const std::string py = dir.write("oracle.py", script);
    const std::string in = dir.write("in.txt", input);
    int status = 0;
    std::istringstream out(commandOutput("/usr/bin/python3 " + py + " < " + in, &status));
    std::vector<double> values;
    if (status != 0) return values;
    for (std::string tok; out >> tok;) values.push_back(std::stod(tok));
    return values;
}

// Appends the numbers to the text, one line, at full precision.
inline void appendLine(std::string& text, const double* v, int n) {
    char buf[40];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%.17g ", v[i]);
        text += buf;
    }
    text += '\n';
}

}  // namespace oracle
