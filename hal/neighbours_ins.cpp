#include "hal/neighbours_ins.h"

#include <cstring>
#include <new>

#include "ipc/kxipc.h"

void PostProc_InitKf(double) {}

void hardware_etype2info(int imuType, int32_t* hardware, int32_t option) {
    if (!hardware) return;
    hardware[0] = imuType;
    hardware[1] = 0;
    hardware[2] = option;
}

void igt_ins_config(void*, int, const int32_t*) {}

void config_dmi_wheel_init(void* wheel) {
    if (wheel) std::memset(wheel, 0, 360);
}

nav_context* nav_proc_init_ins(const void* insConfig) {
    auto* ins = new (std::nothrow) nav_context{};
    if (ins && insConfig) std::memcpy(ins->config, insConfig, INS_CONFIG_SIZE);
    return ins;
}

void nav_proc_free_ins(nav_context* ins) {
    delete ins;
}

void igt_transfer_init(void* transfer) {
    if (transfer) std::memset(transfer, 0, SHM_IGT_SIZE);
}
