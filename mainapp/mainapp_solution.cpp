#include <cstring>

#include "ipc/kxipc.h"
#include "mainapp/mainapp_sim.h"

namespace {
constexpr int kEpochTimeOffset = 80;  // time of observation record 0
constexpr int kTimeSize = 16;         // GnssTime
}  // namespace

int MainAppSim_Solve(const uint8_t* epoch, int epochSize, uint8_t* solution, int solutionSize) {
    if (!epoch || !solution || epochSize != SHM_OBS_SIZE || solutionSize != SHM_RTK_SIZE) return -1;
    std::memset(solution, 0, SHM_RTK_SIZE);
    std::memcpy(solution, epoch + kEpochTimeOffset, kTimeSize);
    return 0;
}
