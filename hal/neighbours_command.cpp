#include "hal/neighbours_command.h"

#include <atomic>

namespace {
std::atomic<int> g_antMode{0};
}  // namespace

void SetSingleAntMode(uint8_t mode) {
    g_antMode.store(mode);
}

int GetSingleAntMode() {
    return g_antMode.load();
}
