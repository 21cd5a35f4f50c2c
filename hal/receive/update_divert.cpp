/*
 * Passes a received chunk to the registered update decoder when the receive state's update words
 * match this target, and returns 0 otherwise.
 */
#include "hal/receive/update_divert.h"

#include <atomic>
#include <cstdint>

#include "hal/receive/state.h"
#include "hal/receive/hooks.h"

int ProcRcv_UpdateDivert(HalState* state, int target, const char* chunk, int count) {
    HalReceiveState* hal = ReceiveState(state);
    if (!hal || !chunk || count <= 0) return 0;
    const int32_t word = std::atomic_ref<int32_t>(hal->firmwareUpdate).load();
    const int32_t port = std::atomic_ref<int32_t>(hal->updateState).load();
    // The word holds the target plus one, so 0 means no update: target 2 matches word 3.
    if (word == 0 || word != target + 1 || port < 1 || port > 24) return 0;
    const auto update = ProcRcv_Hooks().updateBytes;
    return update ? update(hal, reinterpret_cast<const uint8_t*>(chunk), count, 0) : 0;
}
