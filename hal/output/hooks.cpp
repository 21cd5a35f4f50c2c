/*
 * Keeps one atomically swapped pointer to the registered table; readers never get null, since an
 * empty table stands in.
 */
#include "hal/output/hooks.h"

#include <atomic>

namespace {
constexpr OutHooks kNone{};
std::atomic<const OutHooks*> g_hooks{&kNone};
}  // namespace

void ProcOut_RegisterHooks(const OutHooks* hooks) {
    g_hooks.store(hooks ? hooks : &kNone, std::memory_order_release);
}

const OutHooks& ProcOut_Hooks() {
    return *g_hooks.load(std::memory_order_acquire);
}
