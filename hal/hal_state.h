// The one global receiver state.  (Being filled in: members named here keep their names.)
#pragma once

#include <cstdint>

struct DataQueue;

struct HalState {
    int32_t runFlag;         // 1 while the module runs; every task loop tests it
    DataQueue* dataQueue;    // the data-queue block
};

HalState* GetGlobalHal();
