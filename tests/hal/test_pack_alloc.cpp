// The output tasks' work per epoch allocates nothing: the solution step with its
// position logs on two ports and the send task moving them to a TCP client,
// counted with a replaced operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "gnss/gtime.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/pack.h"
#include "hal/output/send.h"
#include "ipc/kxipc.h"
#include "counting_new.h"
#include "module_fixture.h"
#include "runtime/trace.h"
#include "stream/stream_fixture.h"
#include "stream/tcpip.h"
#include "time_from_road.h"
#include "hal_record.h"

using namespace module_test;

namespace {

// Runs the per-epoch output path a hundred times and requires that the replaced operator new is
// not entered once. Each epoch pushes a solution record into shared memory, packs the logs due on
// two ports, sends the TCP port's share and empties both destinations. The subscriptions come from
// this table through NextDue, which stands in for the output control until the test takes it out
// again. The counter is read after a few warm-up epochs, so only the steady state is measured.
LogSubscription g_subs[4];

// The search begins one past the cursor, so a cursor of -1 reaches entry 0. For port 5 it stops at
// entries 2 and 3, then returns 0 and leaves the cursor and the output as they were.
int NextDue(int port, int, int, GnssTime, int, int* cursor, LogSubscription* out) {
    for (int i = *cursor + 1; i < 4; ++i) {
        if (g_subs[i].port != port) continue;
        *cursor = i;
        *out = g_subs[i];
        return 1;
    }
    return 0;
}

class PackAlloc : public RootFixture {};

TEST_F(PackAlloc, NoHeapAllocationPerEpoch) {
    stream_test::ShortLimits limits(60000, 60000);
    ASSERT_EQ(KXIPC_Init(1), 0);
    ASSERT_EQ(ProcSHM_Init(1), 0);
    HalRecord record(HalRecord::kStarted);
    HalState* hal = record.get();
    ASSERT_NE(hal, nullptr);
    for (Stream& s : hal->streams) Str_Init(&s);
    hal->config.obsInterval = 0.1;
    ASSERT_NO_FATAL_FAILURE(TimeFromRoad());
    ASSERT_EQ(Str_Open(&hal->streams[16], STR_MEMBUF, 3, "m::100000"), 1);
    hal->streams[16].portId = 17;
    hal->streams[16].txMode = kTxNovatel;
    ASSERT_EQ(Str_Open(&hal->streams[6], STR_TCPSVR, 3, ":0"), 1);
    hal->streams[6].portId = 5;
    hal->streams[6].txMode = kTxAuto;
    auto* server = static_cast<TcpServer*>(hal->streams[6].object);
    int peer = stream_test::TcpConnect(GetLocalPort(GetFd_TcpSvr(server, -1)));
    char buf[65536];
    ASSERT_TRUE(stream_test::WaitFor([&] {
        Str_Read(&hal->streams[6], buf, 16, 0, nullptr);
        return server->clients[0].state == 2;
    }));
    const int logs[4][3] = {{17, 104, 1}, {17, 151, 0}, {5, 104, 2}, {5, 116, 1}};
    for (int i = 0; i < 4; ++i) {
        g_subs[i] = LogSubscription{};
        g_subs[i].active = 1;
        g_subs[i].port = static_cast<uint16_t>(logs[i][0]);
        g_subs[i].logIndex = static_cast<uint16_t>(logs[i][1]);
        g_subs[i].format = static_cast<uint8_t>(logs[i][2]);
    }
    ProcOutCtl_SetStandIn(NextDue, nullptr);
    tracelevel(0);
    // Static storage keeps the record off both the heap and the test's stack; each epoch clears
    // and reuses it.
    static SolutionRecord rec;
    const double rr[3] = {-2694685.0, -4293642.0, 3857878.0};
    long received = 0;
    auto epoch = [&](int k) {
        std::memset(&rec, 0, sizeof rec);
        rec.tow = 1000 + k * 0.1;
        rec.pos.sol.time = gpst2time(2300, rec.tow);
        rec.pos.sol.stat = 4;
        std::memcpy(rec.pos.sol.rr, rr, sizeof rr);
        rec.nMaster = 20;
        ProcSHM_Push_Msg(SHM_CH_RTK, 0, &rec, sizeof rec);
        ProcPackDist_App(hal, 5);
        ProcSend_Send(hal, 6, 0);
        // Both destinations are emptied in every epoch, so that a backlog cannot change the path
        // the later epochs take.
        while (Str_GetSendData(&hal->streams[16], buf, sizeof buf) > 0) {
        }
        ssize_t n;
        while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) received += n;
    };
    for (int k = 0; k < 5; ++k) epoch(k);  // warm-up: first use of every path
    // The counter is compared as a difference, because set-up and warm-up have already raised it.
    const long before = g_news.load();
    for (int k = 5; k < 105; ++k) epoch(k);
    const long news = g_news.load() - before;
    EXPECT_EQ(news, 0) << "heap allocations in 100 epochs";
    // Guards against an empty success: zero allocations would prove nothing if no byte had reached
    // the client.
    EXPECT_GT(received, 0);

    ProcOutCtl_SetStandIn(nullptr, nullptr);
    close(peer);
    for (Stream& s : hal->streams) Str_Close(&s);
    record.Release();
    KXIPC_DeInit();
}

}  // namespace
