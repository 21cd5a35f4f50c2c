// A receiver state with its shared block and simulated board in a temporary
// data root of its own, under an IPC tag of its own and with tracing off; all of
// it goes again at the end.  Benchmarks of the module's tasks build on it.
#pragma once

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "ipc/kxipc.h"
#include "platform/settings.h"
#include "runtime/trace.h"
#include "sim/board_sim.h"
#include "tests/hal_record.h"

struct BenchHalRig {
    std::string dir;
    HalRecord record;
    HalModuleState* hal = nullptr;
    int level = 0;
    explicit BenchHalRig(const std::string& name) {
        std::string tmpl = "/tmp/rcv_bench_" + name + "_XXXXXX";
        dir = mkdtemp(tmpl.data());
        platformSetRoot(dir);
        platformSetIpcTag("bench" + name + std::to_string(getpid()));
        BoardSim_Init();
        KXIPC_Init(1);
        hal = record.Started();
        level = gettracelevel();
        tracelevel(0);
    }
    ~BenchHalRig() {
        tracelevel(level);
        record.Release();
        KXIPC_DeInit();
        KXIPC_RemoveStale();
        shm_unlink(platformIpcName("/hal.lock").c_str());
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    BenchHalRig(const BenchHalRig&) = delete;
    BenchHalRig& operator=(const BenchHalRig&) = delete;
};
