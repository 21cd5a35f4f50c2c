/*
 * Publishes the hook table by pointer, not copy, so it must outlive its readers; null restores the
 * empty table.
 */
#include "hal/receive/hooks.h"

#include <atomic>

namespace {
constexpr RcvHooks kNone{};
std::atomic<const RcvHooks*> g_hooks{&kNone};
}  // namespace

void ProcRcv_RegisterHooks(const RcvHooks* hooks) {
    g_hooks.store(hooks ? hooks : &kNone, std::memory_order_release);
}

const RcvHooks& ProcRcv_Hooks() {
    return *g_hooks.load(std::memory_order_acquire);
}
