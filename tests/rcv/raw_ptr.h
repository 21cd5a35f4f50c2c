// A receiver state on the heap, freed with its buffers when it goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "rcv/raw_state.h"

struct RawFree {
    void operator()(RawState* r) const {
        free_raw(r);
        std::free(r);
    }
};
using RawPtr = std::unique_ptr<RawState, RawFree>;

// A state set up for the format (init_raw checked).
inline RawPtr NewRaw(int format = 0) {
    RawPtr raw(static_cast<RawState*>(std::calloc(1, sizeof(RawState))));
    EXPECT_EQ(init_raw(raw.get(), format), 1);
    return raw;
}
