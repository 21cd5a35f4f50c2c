// Stream bring-up and INS start-up: the stream paths built from the port
// settings, and the INS configuration words that start-up sets.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "hal/bringup.h"
#include "ins/ins_engine.h"
#include "hal/hal_state.h"
#include "ins/ins_context.h"
#include "hal_record.h"

namespace {

struct PathCase {
    const char* what;
    int family, index;
    std::function<void(HalModuleState&)> set;
    int result;
    const char* path;  // when result is 0
    int kind;
};

void serial(HalModuleState& h, int i, int baud, int data, int parity, int stop) {
    h.serial[i].baud = static_cast<uint32_t>(baud);
    h.serial[i].dataBits = static_cast<uint8_t>(data);
    h.serial[i].parity = static_cast<uint8_t>(parity);
    h.serial[i].stopBits = static_cast<uint8_t>(stop);
}

void net(HalModuleState& h, int i, const char* endPoint, int protocol) {
    std::snprintf(h.net[i].endPoint, sizeof h.net[i].endPoint, "%s", endPoint);
    h.net[i].protocol = static_cast<uint8_t>(protocol);
}

void ntrip(HalModuleState& h, int i, int type) {
    NtripConfig& n = h.ntrip[i];
    n.type = static_cast<uint8_t>(type);
    // The end-point check takes a dotted IPv4 address before the colon.
    std::snprintf(n.endPoint, sizeof n.endPoint, "10.1.2.3:2101");
    std::snprintf(n.mountPoint, sizeof n.mountPoint, "MP1");
    std::snprintf(n.user, sizeof n.user, "user");
    std::snprintf(n.password, sizeof n.password, "pw");
}

void can(HalModuleState& h, int i, int node) {
    h.canPort[i] = CanComSetting{node, 65215, 0xFE, 6, 1, 2};  // J1939
}

}  // namespace

TEST(Bringup, StreamPathsFromPortSettings) {
    const PathCase cases[] = {
        {"COM1 8N1", HAL_FAMILY_SERIAL, 0, [](HalModuleState& h) { serial(h, 0, 115200, 8, 0, 1); }, 0,
         "/tyCo/0:115200:8:N:1:N", 1},
        {"COM3 on board 9 uses device 4", HAL_FAMILY_SERIAL, 2,
         [](HalModuleState& h) {
             h.boardType = 9;
             serial(h, 2, 9600, 7, 1, 2);
         },
         0, "/tyCo/4:9600:7:O:2:N", 1},
        {"COM3 elsewhere, even parity", HAL_FAMILY_SERIAL, 2,
         [](HalModuleState& h) { serial(h, 2, 38400, 8, 2, 1); }, 0, "/tyCo/2:38400:8:E:1:N", 1},
        {"baud rate above 921600", HAL_FAMILY_SERIAL, 1,
         [](HalModuleState& h) { serial(h, 1, 1000000, 8, 0, 1); }, -1, nullptr, 0},
        {"serial index 4", HAL_FAMILY_SERIAL, 4, [](HalModuleState&) {}, -1, nullptr, 0},
        {"TCP server", HAL_FAMILY_NET, 0, [](HalModuleState& h) { net(h, 0, ":7000", 1); }, 0, ":7000", 3},
        {"TCP client", HAL_FAMILY_NET, 1, [](HalModuleState& h) { net(h, 1, "10.0.0.1:7000", 1); }, 0,
         "10.0.0.1:7000", 4},
        {"UDP server", HAL_FAMILY_NET, 2, [](HalModuleState& h) { net(h, 2, ":7001", 2); }, 0, ":7001", 12},
        {"UDP client", HAL_FAMILY_NET, 3, [](HalModuleState& h) { net(h, 3, "10.0.0.2:7001", 2); }, 0,
         "10.0.0.2:7001", 13},
        {"protocol disabled", HAL_FAMILY_NET, 0, [](HalModuleState& h) { net(h, 0, ":7000", 0); }, 0, ":7000",
         0},
        {"no end point", HAL_FAMILY_NET, 0, [](HalModuleState&) {}, -1, nullptr, 0},
        {"NTRIP client", HAL_FAMILY_NTRIP, 0, [](HalModuleState& h) { ntrip(h, 0, 1); }, 0,
         "user:pw@10.1.2.3:2101/MP1:", 7},
        {"NTRIP server", HAL_FAMILY_NTRIP, 1, [](HalModuleState& h) { ntrip(h, 1, 2); }, 0,
         "user:pw@10.1.2.3:2101/MP1:", 10},
        {"NTRIP other type", HAL_FAMILY_NTRIP, 0, [](HalModuleState& h) { ntrip(h, 0, 3); }, 0,
         "user:pw@10.1.2.3:2101/MP1:", 0},
        {"NTRIP index 2", HAL_FAMILY_NTRIP, 2, [](HalModuleState&) {}, -1, nullptr, 0},
        {"CAN port", HAL_FAMILY_CAN, 1, [](HalModuleState& h) { can(h, 1, 3); }, 0,
         "CCOM2 3 J1939 65215 6 fe", 15},
        {"CAN node -1 clears the setting", HAL_FAMILY_CAN, 3, [](HalModuleState& h) { can(h, 3, -1); }, 0,
         "CCOM4 -1 NONE 0 0 0", 15},
        {"memory family", HAL_FAMILY_MEM, 0, [](HalModuleState&) {}, -1, nullptr, 0},
    };
    for (const PathCase& c : cases) {
        auto hal = HalRecord::Detached();
        c.set(*hal);
        char path[128] = "untouched";
        int kind = -7;
        ASSERT_EQ(ProcHal_GetStrPath(hal.get(), c.family, c.index, path, &kind), c.result) << c.what;
        if (c.result != 0) continue;
        EXPECT_STREQ(path, c.path) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
    }
    // The cleared CAN setting keeps only the node.
    auto hal = HalRecord::Detached();
    can(*hal, 0, -1);
    char path[128];
    int kind;
    ASSERT_EQ(ProcHal_GetStrPath(hal.get(), HAL_FAMILY_CAN, 0, path, &kind), 0);
    EXPECT_EQ(hal->canPort[0].node, -1);
    EXPECT_EQ(hal->canPort[0].pgn, 0u);
    EXPECT_EQ(hal->canPort[0].protocol, 0);
}

TEST(Bringup, InsStartUpSetsCacheAndSmoothingWords) {
    struct Case {
        int imuType;
        int cacheMode;
        double gyroScale;
    } cases[] = {
        {12, 10, 0.00015271630954950385}, {4, 20, 3.901114878954058e-9}, {1, 20, 2.9258361585343192e-09}};
    for (const Case& c : cases) {
        auto hal = HalRecord::Detached();
        hal->config.imuType = c.imuType;
        std::memset(&hal->config.insConfig, 0x5A, sizeof hal->config.insConfig);  // replaced whole
        ASSERT_EQ(ProcHal_INS_Init(hal.get()), 0) << c.imuType;
        const ProcessConfig& p = hal->config.insConfig.process;
        EXPECT_EQ(p.cacheMode, c.cacheMode) << c.imuType;
        EXPECT_EQ(p.smoothMode, 2) << c.imuType;   // smoothing by time
        EXPECT_EQ(p.smoothKinds, 7) << c.imuType;  // position, velocity and attitude
        for (int i = 0; i < 6; ++i) EXPECT_EQ(p.wheelCodes[i], 0) << c.imuType;  // no source mapped
        EXPECT_EQ(hal->config.insConfig.imu.gyroScale, c.gyroScale) << c.imuType;
        EXPECT_EQ(hal->config.insConfig.info.mode, 2) << c.imuType;  // option word 2
        ASSERT_NE(hal->ins, nullptr);
        // The context holds the configuration copy with its derived fields, as
        // any context made from that configuration does.
        nav_context* ref = nav_proc_init_ins(&hal->config.insConfig);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(std::memcmp(&hal->ins->config, &ref->config, sizeof(ins_config)), 0);
        EXPECT_EQ(hal->ins->config.process.cacheMode, c.cacheMode);
        EXPECT_EQ(hal->ins->config.process.smoothMode, 2);
        EXPECT_EQ(hal->ins->cache.capacity, 500);  // the engine is initialised
        nav_proc_deinit_ins(ref);
        ProcHal_INS_DeInit(hal.get());
    }
}
