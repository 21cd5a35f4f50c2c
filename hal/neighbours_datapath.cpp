#include "hal/neighbours_datapath.h"

uint32_t CalcCNR(uint32_t power, uint32_t noise) {
    if (power == 0 && noise == 0) return 0;
    while ((power | noise) > 0xFFFFu) {
        power >>= 1;
        noise >>= 1;
    }
    if (noise == 0) return 0xFFFFFFFFu;
    uint64_t v = (static_cast<uint64_t>(power) << 16) / noise;
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}
