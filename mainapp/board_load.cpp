#include "mainapp/board_load.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

double ProcessCpuSeconds(int pid) {
    if (pid <= 0) return -1;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char text[1024];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    // The name stands in parentheses and may hold blanks: the fields count from
    // the last ')'.  utime and stime are the 14th and 15th fields, in clock ticks.
    const char* p = std::strrchr(text, ')');
    if (!p) return -1;
    p += 1;
    for (int field = 3; field < 14; ++field) {
        p = std::strchr(p + 1, ' ');
        if (!p) return -1;
    }
    char* end = nullptr;
    const unsigned long long user = std::strtoull(p + 1, &end, 10);
    if (end == p + 1) return -1;
    const unsigned long long system = std::strtoull(end, nullptr, 10);
    const long hz = ::sysconf(_SC_CLK_TCK);
    return hz > 0 ? static_cast<double>(user + system) / static_cast<double>(hz) : -1;
}

double BoardLoad_Sample(BoardLoad* load, int modulePid, int64_t nowUs) {
    if (!load) return 0;
    const double own = ProcessCpuSeconds(static_cast<int>(::getpid()));
    const double module = modulePid != ::getpid() ? ProcessCpuSeconds(modulePid) : -1;
    const BoardLoad last = *load;
    *load = BoardLoad{own, module, modulePid, nowUs};
    const double passed = static_cast<double>(nowUs - last.atUs) / 1e6;
    if (own < 0 || last.ownSeconds < 0 || passed <= 0) return 0;
    double used = own - last.ownSeconds;
    // The module counts from its second reading in the same process (a module
    // started again since starts its count anew).
    if (module >= 0 && last.moduleSeconds >= 0 && last.modulePid == modulePid)
        used += module - last.moduleSeconds;
    return used > 0 ? used / passed : 0;
}
