// Vehicle protocols on the simulated CAN bus: a CCOM port bound to BYD takes its
// own pair plus the make's pairs, other identifiers never reach it, and a gear
// frame followed by a wheel-speed frame gives one list to the odometer input.
// Protocol 4's probe frames reach the bus when written as a frame set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "dmi_observer.h"
#include "hal/receive/odometer.h"
#include "imu_clock_test.h"
#include "platform/clock.h"
#include "ptl/can_vehicle.h"
#include "sim/canbus.h"
#include "stream/can.h"

namespace {

CanFrame Frame(uint32_t id, std::vector<uint8_t> data) {
    CanFrame f{};
    f.id = id;
    f.length = static_cast<uint8_t>(data.size());
    std::memcpy(f.data, data.data(), data.size() > 8 ? 8 : data.size());
    return f;
}

class VehicleBus : public ::testing::Test {
  protected:
    void SetUp() override {
        canbusReset();
        CanSettings* s = CAN_GetSettings();
        s->controller[0] = {1, 500000};
        s->controller[1] = {1, 500000};
        s->node[0] = {1, 0};
        CANPort_Init();
        CANNode_Init();
        LoadClockModel(true, 3000000.0);
        ProcRcv_DMI_TakeCollected();
        PtlCAN_ResetGears();
    }
    void TearDown() override {
        if (port) Close_CANCOM(port);
        canbusReset();
    }
    // The CCOMCONFIG shape of a port: node, protocol name, PGN, priority, source address.
    CanComPort* Open(const char* path) {
        char message[STR_MSG_LEN] = "";
        port = Open_CANCOM(path, message);
        return port;
    }
    int Drain() {
        uint8_t buf[4096];
        int total = 0;
        for (int i = 0; i < 40; ++i) {
            int n = Read_CANCOM(port, buf, sizeof buf);
            if (n < 0) break;
            total += n;
            usleep(5000);
        }
        return total;
    }
    CanComPort* port = nullptr;
};

}  // namespace

TEST_F(VehicleBus, BydGearThenSpeedsGiveOneList) {
    ASSERT_NE(Open("CCOM1 0 BYD 0 3 10"), nullptr);
    std::vector<CanKernelFilter> hw = canbusHwFilters(0);
    ASSERT_EQ(hw.size(), 3u);
    EXPECT_EQ(hw[0].id, 0x310u);
    EXPECT_EQ(hw[1].id, 0x122u);
    EXPECT_EQ(hw[1].mask, 0x7FFu);
    EXPECT_EQ(hw[2].id, 0x35Cu);
    EXPECT_EQ(hw[2].mask, 0x7FFu);

    int node = canbusNodeOpen(0);
    CanFrame gear = Frame(0x35C, {0, 0x02, 0, 0, 0, 0, 0, 0});
    CanFrame speed = Frame(0x122, {0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40, 0x05});
    CanFrame other = Frame(0x123, {1, 2, 3, 4, 5, 6, 7, 8});
    canbusNodeSend(node, &gear);
    canbusNodeSend(node, &other);
    canbusNodeSend(node, &speed);
    const int64_t before = tickgetus();
    EXPECT_EQ(Drain(), 16);  // the two vehicle frames; 0x123 never reached the port
    std::vector<CanWheelSpeedList> lists = ProcRcv_DMI_TakeCollected();
    ASSERT_EQ(lists.size(), 1u);
    const CanWheelSpeedList& l = lists[0];
    ASSERT_EQ(l.count, 4);
    const int values[4] = {0x210, 0x320, 0x430, 0x540};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(l.source[i], 10 + i);
        EXPECT_EQ(l.sample[i].value, values[i]);
        EXPECT_EQ(l.sample[i].gear, 2);
    }
    EXPECT_GE(l.tick, before - 1000000);
    const double x = 3000000.0 + static_cast<double>(l.tick);
    EXPECT_EQ(l.time.time, static_cast<int64_t>(x / 1e6));
    EXPECT_NEAR(l.time.sec, (x - static_cast<double>(l.time.time) * 1e6) / 1e6, 1e-9);
    EXPECT_EQ(canbusCounters().hwFiltered, 1u);
    canbusNodeClose(node);
}

TEST_F(VehicleBus, ObdProbeFramesReachTheBus) {
    ASSERT_NE(Open("CCOM1 0 ISO15765 0 3 10"), nullptr);
    EXPECT_EQ(canbusHwFilters(0).size(), 5u);
    int node = canbusNodeOpen(0);
    uint8_t set[32];
    ASSERT_EQ(PtlCAN_GetProbeData(4, set, sizeof set), 32);
    EXPECT_EQ(Write_CANCOM(port, set, 32), 16);
    CanFrame f;
    ASSERT_EQ(canbusNodeRecv(node, &f, 1000), 1);
    EXPECT_EQ(f.id, 0x7DFu);
    const uint8_t req[8] = {0x02, 0x01, 0x0D, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(f.data, req, 8), 0);
    ASSERT_EQ(canbusNodeRecv(node, &f, 1000), 1);
    EXPECT_EQ(f.id, 0x98DB33F1u);
    EXPECT_EQ(std::memcmp(f.data, req, 8), 0);
    // The answer comes back as a sample of source EXT_VEL_OBD1.
    CanFrame answer = Frame(0x7E8, {0x03, 0x41, 0x0D, 88, 0, 0, 0, 0});
    canbusNodeSend(node, &answer);
    Drain();
    std::vector<CanWheelSpeedList> lists = ProcRcv_DMI_TakeCollected();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].source[0], 4);
    EXPECT_EQ(lists[0].sample[0].value, 88);
    canbusNodeClose(node);
}
