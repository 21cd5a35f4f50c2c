// The CAN output logs through the packing dispatch: a timed INS record on queue
// 1005 gives the INSCAN10 frames (800, 803-812), the INSCANASENSING frames
// (0x502-0x507) and the INSCANTEST frames (0x200-0x2FF) on a subscribing port.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/pack.h"
#include "hal/output/send.h"
#include "ipc/kxipc.h"
#include "dispatch_fixture.h"
#include "ptl/ins_logs.h"
#include "hal/output/send.h"
#include "imu_clock_test.h"
#include "sim/canbus.h"
#include "stream/can.h"
#include "ptl/sensor_records.h"
#include "runtime/trace.h"
#include "source/imu_sample.h"

using namespace module_test;

namespace {

class CanRows : public DispatchFixture {};

}  // namespace

TEST_F(CanRows, TimedInsRecordGivesTheFrameSets) {
    Subscribe(253, 0);
    Subscribe(287, 0);
    Subscribe(254, 0);
    InsPvaRecord pva{};
    pva.week = 2300;
    pva.sow = 12.05;
    pva.timed = 1;
    pva.insStatus = 3;
    InsPva_SetPoint(&pva, kPtHgt, 45.678);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueuePvaTimedId, &pva, sizeof pva), 1);
    ProcPackDist(hal_, SI_QUEUE, 1005);
    std::string out = Out();
    ASSERT_EQ(out.size(), (11u + 6u + 256u) * 16u);
    std::vector<uint32_t> ids;
    for (size_t at = 0; at < out.size(); at += 16) {
        CanFrame f;
        CanFrameDecode(reinterpret_cast<const uint8_t*>(out.data() + at), &f);
        ids.push_back(f.id);
    }
    const uint32_t can10[11] = {800, 803, 804, 805, 806, 807, 808, 809, 810, 811, 812};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(ids[i], can10[i]) << i;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(ids[11 + i], 0x502u + i) << i;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(ids[17 + i], 0x200u + i) << i;
    // 805: the height in millimetres, big-endian.
    const auto* alt = reinterpret_cast<const uint8_t*>(out.data() + 3 * 16 + 5);
    EXPECT_EQ(uint32_t(alt[0]) << 24 | alt[1] << 16 | alt[2] << 8 | alt[3], 45678u);
}

// INSCAN10 on a CCOM port bound to CAN10: the frames go out on the bus.
TEST_F(CanRows, Can10FramesReachTheBusThroughACcomPort) {
    canbusReset();
    CanSettings* cs = CAN_GetSettings();
    cs->controller[0] = {1, 500000};
    cs->node[0] = {1, 0};
    CANPort_Init();
    CANNode_Init();
    Stream& ccom = hal_->streams[12];  // CCOM1, port id 13
    ASSERT_EQ(Str_Open(&ccom, STR_CAN, 3, "CCOM1 0 CAN10 0 3 10"), 1);
    ccom.portId = 13;
    ccom.txMode = kTxNovatel;
    int node = canbusNodeOpen(0);
    LogSubscription sub{};
    sub.active = 1;
    sub.port = 13;
    sub.logIndex = 253;
    g_subs.push_back(sub);
    for (int k = 0; k < 2; ++k) {
        InsPvaRecord pva{};
        pva.week = 2300;
        pva.sow = 12.05 + k;
        pva.timed = 1;
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueuePvaTimedId, &pva, sizeof pva), 1);
        ProcPackDist(hal_, SI_QUEUE, 1005);
        ProcSend_Send(hal_, 12, -1);
        const uint32_t ids[11] = {800, 803, 804, 805, 806, 807, 808, 809, 810, 811, 812};
        for (uint32_t id : ids) {
            CanFrame f;
            ASSERT_EQ(canbusNodeRecv(node, &f, 1000), 1) << id;
            EXPECT_EQ(f.id, id);
        }
    }
    CanFrame f;
    EXPECT_EQ(canbusNodeRecv(node, &f, 50), 0);
    canbusNodeClose(node);
    Str_Close(&ccom);
    canbusReset();
}
