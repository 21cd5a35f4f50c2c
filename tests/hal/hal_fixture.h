// The receiver state as start-up makes it, in a fresh data root and IPC tag: the
// shared block with its rings laid out, the state from ProcHal_Init and g_pHal
// pointing at it.  A test's own set-up runs after HalFixture::SetUp and its own
// tear-down before HalFixture::TearDown.
#pragma once

#include <gtest/gtest.h>

#include "hal/hal_state.h"
#include "hal_record.h"
#include "ipc/kxipc.h"
#include "module_fixture.h"

namespace module_test {

class HalFixture : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        hal_ = record_.Started();
        ASSERT_NE(hal_, nullptr);
    }
    void TearDown() override {
        record_.Release();
        hal_ = nullptr;
        KXIPC_DeInit();
        RootFixture::TearDown();
    }
    HalRecord record_;
    HalModuleState* hal_ = nullptr;
};

}  // namespace module_test
