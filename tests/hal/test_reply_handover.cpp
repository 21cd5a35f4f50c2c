// A task holding its writes (the receive task over one read pass) hands them to
// the send rings together when it lets go: nothing of them is queued before,
// all of it after, in the order written, whatever place each write went to.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hal/hal_state.h"
#include "hal/output/send.h"
#include "runtime/trace.h"
#include "stream/stream_fixture.h"
#include "stream/tcpip.h"
#include "hal_record.h"

namespace {

constexpr int kIcom1 = 6, kIcom2 = 7;  // slots of two TCP servers

class HeldWrites : public ::testing::Test {
  protected:
    void SetUp() override {
        hal_.Bare();
        tracelevel(0);
        for (int slot : {kIcom1, kIcom2}) ASSERT_EQ(Str_Open(&hal_->streams[slot], STR_TCPSVR, 3, ":0"), 1);
    }
    void TearDown() override {
        ProcPackDist_HoldWakes(0);
        for (Stream& s : hal_->streams) Str_Close(&s);
        hal_.Release();
    }
    void Write(int slot, const std::string& text) {
        ProcPackDist_Send2Stream(hal_.get(), slot, -1, text.data(), static_cast<int>(text.size()), 0);
    }
    // What waits in the slot's send ring, taken out.
    std::string Queued(int slot) {
        std::vector<char> buf(STR_SEND_RING);
        const int n = Str_GetSendBufData(&hal_->streams[slot], buf.data(), static_cast<int>(buf.size()));
        return std::string(buf.data(), static_cast<size_t>(n > 0 ? n : 0));
    }
    HalRecord hal_;
};

TEST_F(HeldWrites, GoOutTogetherAndInOrderWhenLetGo) {
    ProcPackDist_HoldWakes(1);
    Write(kIcom1, "<OK\r\n");
    Write(kIcom1, "<ERROR:x\r\n");
    EXPECT_EQ(Queued(kIcom1), "") << "held replies wait for the end of the pass";
    // A write elsewhere sends the held ones on first, so the task's order stays.
    Write(kIcom2, "log\r\n");
    EXPECT_EQ(Queued(kIcom1), "<OK\r\n<ERROR:x\r\n");
    Write(kIcom1, "<OK\r\n");
    EXPECT_EQ(Queued(kIcom2), "log\r\n");
    EXPECT_EQ(Queued(kIcom1), "");
    ProcPackDist_HoldWakes(0);
    EXPECT_EQ(Queued(kIcom1), "<OK\r\n");
    Write(kIcom1, "after\r\n");
    EXPECT_EQ(Queued(kIcom1), "after\r\n") << "let go, writes are queued at once again";
}

TEST_F(HeldWrites, ALongPassIsQueuedAsItGrows) {
    ProcPackDist_HoldWakes(1);
    const std::string line(100, 'r');
    std::string all;
    for (int i = 0; i < 400; ++i) {  // 40,000 bytes: more than is held at once
        Write(kIcom1, line);
        all += line;
    }
    const std::string early = Queued(kIcom1);
    EXPECT_GT(early.size(), 0u);
    EXPECT_LT(early.size(), all.size());
    ProcPackDist_HoldWakes(0);
    EXPECT_EQ(early + Queued(kIcom1), all);
}

// A write longer than what is held goes straight to its ring, but after the
// held ones before it.
TEST_F(HeldWrites, AWriteTooLongToHoldGoesAfterTheHeldOnes) {
    ProcPackDist_HoldWakes(1);
    Write(kIcom1, "<OK\r\n");
    const std::string log(17 * 1024, 'L');
    Write(kIcom1, log);
    ProcPackDist_HoldWakes(0);
    const std::string queued = Queued(kIcom1);
    EXPECT_EQ(queued.substr(0, 5), "<OK\r\n");
    EXPECT_TRUE(queued == "<OK\r\n" + log) << queued.size() << " bytes queued";
}

}  // namespace
