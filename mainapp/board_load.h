// The processor load the stand-in reports with each solution (the record's share
// of one processor, 0-1, which the module turns into its idle percentage): the
// processor time the board's two programs, the module and this stand-in, used
// since the last reading, over the time that passed.  Read from the kernel's
// counters of each process, so the load follows what the programs really use.
#pragma once

#include <cstdint>

// The processor time (user and system, all threads, seconds) a process has used,
// from /proc/<pid>/stat; -1 when it cannot be read (no such process).
double ProcessCpuSeconds(int pid);

struct BoardLoad {
    double ownSeconds = -1;     // this process at the last reading (-1: none yet)
    double moduleSeconds = -1;  // the module's process then (-1: not read)
    int modulePid = 0;          // the process it was read from
    int64_t atUs = 0;           // when it was taken (monotonic microseconds)
};

// The load since the last reading of `load` (0 at the first, or when no time
// passed), counting this process and the module's process `modulePid` (left out
// while it cannot be read); the reading is kept for the next call.
double BoardLoad_Sample(BoardLoad* load, int modulePid, int64_t nowUs);
