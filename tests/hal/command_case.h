// The command tests' shared pieces: one dispatched line with its whole reply,
// the OK and ERROR replies of COM1, and a fixture with a fresh receiver state,
// shared block and subscription list.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hal/bringup.h"
#include "hal/command/command_dispatch.h"
#include "hal/hal_state.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "runtime/dlink.h"

namespace command_test {

struct Answer {
    int result;
    std::string reply;
};

inline Answer Dispatch(const std::string& line, int port = 1) {
    static thread_local std::vector<char> reply(kReplySize);
    Answer a;
    a.result = decode_novatelCmd(line.data(), static_cast<int>(line.size()), port, port, reply.data(),
                                 kReplySize, 0);
    a.reply = reply.data();
    return a;
}

inline std::string Ok(const std::string& printed = "") {
    return "<OK\r\n[COM1]\r\n" + printed;
}
inline std::string Err(const std::string& text, const std::string& after = "") {
    return "<ERROR:" + text + "\r\n[COM1]\r\n" + after;
}
// A setter's refusal written after an empty ERROR prompt.
inline std::string ErrAfter(const std::string& message) {
    return Err("", message);
}

struct Case {
    std::string line;
    int result;
    std::string reply;
    std::function<bool(const HalModuleState&)> after = nullptr;
};

inline void RunCases(HalModuleState* hal, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Answer a = Dispatch(c.line + "\r\n");
        EXPECT_EQ(a.result, c.result) << c.line;
        EXPECT_EQ(a.reply, c.reply) << c.line;
        if (c.after) {
            EXPECT_TRUE(c.after(*hal)) << c.line;
        }
    }
}

class CommandFixture : public module_test::HalFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        ProcIni_Default(hal_);
        static bool made = DBLinkInitial() == 0;
        ASSERT_TRUE(made);
    }
    void TearDown() override {
        dlink_emptyFF(DBLink_Get());
        HalFixture::TearDown();
    }
};

}  // namespace command_test
