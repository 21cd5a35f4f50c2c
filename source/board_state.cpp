/*
 * Holds the receiver state and service table pointers in atomics; release stores paired with
 * acquire loads show readers what was filled in before the hand-over.
 */
#include "source/board_state.h"

#include <atomic>

namespace {
std::atomic<RcvBoardState*> g_state{nullptr};
std::atomic<const SourceServices*> g_services{nullptr};
}  // namespace

void Source_SetRcvState(RcvBoardState* state) {
    g_state.store(state, std::memory_order_release);
}

RcvBoardState* Source_GetRcvState() {
    return g_state.load(std::memory_order_acquire);
}

void Source_RegisterServices(const SourceServices* services) {
    g_services.store(services, std::memory_order_release);
}

const SourceServices* Source_Services() {
    // Stands in until a table is registered, so callers never get null.
    static const SourceServices kNone{};
    const SourceServices* s = g_services.load(std::memory_order_acquire);
    return s ? s : &kNone;
}
