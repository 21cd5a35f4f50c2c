#include "hal/neighbours_ins.h"

#include <new>

nav_context* nav_proc_init_ins(const ins_config* insConfig) {
    auto* ins = new (std::nothrow) nav_context{};
    if (ins && insConfig) ins->config = *insConfig;
    return ins;
}

void nav_proc_free_ins(nav_context* ins) {
    delete ins;
}

void igt_transfer_init(igt_transfer* transfer) {
    if (transfer) *transfer = igt_transfer{};
}
