/*
 * Publishes one hook table through an atomic pointer; null registers the all-null table, so
 * readers always get a reference.
 */
#include "hal/command/hooks.h"

#include <atomic>

namespace {
constexpr CmdHooks kNone{};
std::atomic<const CmdHooks*> g_hooks{&kNone};
}  // namespace

void ProcCmd_RegisterHooks(const CmdHooks* hooks) {
    g_hooks.store(hooks ? hooks : &kNone, std::memory_order_release);
}

const CmdHooks& ProcCmd_Hooks() {
    return *g_hooks.load(std::memory_order_acquire);
}
