// Test helper: PROJ's cct run as an independent oracle.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

namespace oracle {

using Row = std::array<double, 4>;

// Runs "/usr/bin/cct -d 10 <ops>" over the rows (x y z t each) and returns the
// output rows; an empty result when cct could not be run.  The operation text is
// written by the tests themselves.
inline std::vector<Row> cct(const std::string& ops, const std::vector<Row>& in, bool inverse = false) {
    TempDir dir;
    const std::string file = dir.path() + "/in.txt";
    FILE* fp = std::fopen(file.c_str(), "w");
    if (!fp) return {};
    for (const Row& r : in) std::fprintf(fp, "%.12f %.12f %.12f %.1f\n", r[0], r[1], r[2], r[3]);
    std::fclose(fp);
    const std::string cmd = "/usr/bin/cct -d 10 " + std::string(inverse ? "-I " : "") + ops + " " + file;
    std::istringstream lines(commandOutput(cmd));
    std::vector<Row> out;
    for (std::string line; std::getline(lines, line);) {
        Row r{};
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &r[0], &r[1], &r[2], &r[3]) == 4) out.push_back(r);
    }
    return out;
}

}  // namespace oracle
