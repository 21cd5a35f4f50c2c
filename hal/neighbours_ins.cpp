/*
 * Creates and frees the inertial context and translates between table rows and profile or
 * calibration codes.
 */
#include "hal/neighbours_ins.h"

#include <new>

nav_context* nav_proc_init_ins(const ins_config* insConfig) {
    // Running out of memory gives null instead of an exception; a null configuration leaves the
    // context at its initial values.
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

namespace {
constexpr int kProfileCode[10] = {0, 1, 2, 3, 4, 5, 6, 33, 34, 101};
}

int ins_eprofile2InsProfile(int row) {
    return row >= 0 && row < 10 ? kProfileCode[row] : -1;
}

int ins_InsProfile2eprofile(int code) {
    // Starts at 1 because 0 is also the answer for an unknown code; code 33 gives row 7.
    for (int row = 1; row < 10; ++row) {
        if (kProfileCode[row] == code) return row;
    }
    return 0;
}

int ins_InsCalib2eCalib(int type) {
    return type == 1 ? 0 : type == 8 ? 1 : 2;
}
