// Board peripherals on the simulated board: ADC readings by board type, the power
// chip over I2C (register byte, failures, the lock around every transfer),
// power-off by board type, pin multiplexing codes and the SD card probe.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "baseband_fixture.h"
#include "console_capture.h"
#include "platform/gpio.h"
#include "sim/board_periph.h"
#include "source/board_periph.h"

using namespace bb_test;

namespace {

// Fixture for the tests below. Tests go through boardType() so that the code under test and the
// simulator work with the same board type, and TearDown removes the settings a test leaves behind.
class PeriphTest : public BasebandFixture {
  protected:
    // The converter is closed while the board type setting still exists, and the base fixture goes
    // last. The loop clears the seven keys adc_0 to adc_6, so simulated rail voltages don't reach
    // the next test.
    void TearDown() override {
        vxADC_DeInit();
        platformClearSetting("board_type");
        for (int ch = 0; ch < 7; ++ch) platformClearSetting("adc_" + std::to_string(ch));
        BasebandFixture::TearDown();
    }
    // The type is kept in two places, the receiver state and the "board_type" setting, and both
    // must hold the same number. The bus reset comes after both are set.
    void boardType(int type) {
        state_.boardType = static_cast<uint32_t>(type);
        platformSetSetting("board_type", std::to_string(type));
        BoardSim_BusReset();
    }
};

}  // namespace

TEST_F(PeriphTest, AdcChannelsAndReferenceByBoardType) {
    // channels[i] is the converter input expected for reading index i, and reference is the
    // full-scale voltage. A reference of 0 marks board types on which every index reads 0.
    struct Case {
        std::vector<int> types;
        int channels[7];
        double reference;
    } cases[] = {
        {{2, 3}, {4, 8, 3, 5, 7, 2, 6}, 3.1},
        {{4, 11, 12, 13, 14, 15}, {4, 4, 3, 5, 7, 2, 6}, 3.3},
        {{7, 9, 10}, {4, 4, 6, 5, 3, 7, 2}, 3.3},
        {{0, 1, 5, 6, 8, 16}, {}, 0},
    };
    // All seven rails differ, so a reading taken from the wrong input gives a wrong voltage.
    const double rails[7] = {1.1, 1.3, 1.7, 2.9, 4.6, 4.8, 5.2};
    for (int i = 0; i < 7; ++i) platformSetSetting("adc_" + std::to_string(i), std::to_string(rails[i]));
    for (const Case& c : cases) {
        for (int type : c.types) {
            SCOPED_TRACE(type);
            boardType(type);
            vxADC_Init();
            for (int i = 0; i < 7; ++i) {
                if (c.reference == 0) {
                    EXPECT_EQ(vxADC_GetVolt(i), 0.0);
                    continue;
                }
                // On type 4, indexes 0 and 1 both use input 4, so reading 1 is expected to follow
                // rails[0] = 1.1, not 1.3. The search ends at i at the latest.
                int first = 0;  // the first index wired to the same input
                while (c.channels[first] != c.channels[i]) ++first;
                // Expected 12-bit code: the rail after its divider, scaled to the reference,
                // rounded and capped at 4095. With 1.1 V at the input and a 3.3 V reference,
                // 1365.33 rounds to 1365, which reads back as about 1.0997 V.
                const double code = std::min(
                    4095.0, std::round(rails[first] / BoardSim_Divider(type, first) / c.reference * 4096.0));
                // The reading is the voltage at the converter input; the divider is not multiplied
                // back in.
                EXPECT_NEAR(vxADC_GetVolt(i), c.reference * code / 4096.0, 1e-12) << i;
                EXPECT_EQ(BoardSim_AdcSelected(), c.channels[i]);
            }
            vxADC_DeInit();
            EXPECT_EQ(vxADC_GetVolt(0), 0.0);  // not initialised
        }
    }
}

TEST_F(PeriphTest, AdcIncompleteSamplesAndBadInput) {
    boardType(4);
    platformSetSetting("adc_0", "1.0");
    EXPECT_EQ(vxADC_GetVolt(0), 0.0);  // before vxADC_Init
    vxADC_Init();
    // 1.0 V against 3.3 V is 1241.2, so code 1241 and a reading of about 0.9998 V. The exact 1.0
    // would miss the 1e-12 tolerance.
    const double code = std::round(1.0 / 3.3 * 4096.0), full = 3.3 * code / 4096.0;
    // bytes is the count the simulated read is set to deliver. A sample needs two bytes: 2, 3 and
    // 20 give the full reading, 1 and 0 give 0 volts, and -1 also gives the full one.
    struct Case {
        int bytes;
        double volts;
    } cases[] = {{-1, full}, {20, full}, {3, full}, {2, full}, {1, 0.0}, {0, 0.0}};
    for (const Case& c : cases) {
        BoardSim_AdcReadBytes(c.bytes);
        EXPECT_NEAR(vxADC_GetVolt(0), c.volts, 1e-12) << c.bytes;
    }
    // The last case left the converter delivering no bytes, which makes even a good index read 0.
    // Full samples are restored so that the zeros below come from the index check.
    BoardSim_AdcReadBytes(-1);
    // Valid indexes are 0 to 6, so -1 and 7 are the nearest bad ones on either side.
    for (int bad : {-1, 7, 100}) EXPECT_EQ(vxADC_GetVolt(bad), 0.0);
    // A converter that does not open: traced, readings 0.
    vxADC_DeInit();
    BoardSim_AdcFailOpen(true);
    ConsoleCapture con;
    vxADC_Init();
    EXPECT_TRUE(con.has("open ADC err\n"));
    EXPECT_EQ(vxADC_GetVolt(0), 0.0);
}

TEST_F(PeriphTest, PowerChipRegisterByteAndVoltageSteps) {
    // Register byte: bit 7 for two bytes or more (auto-increment), not for one.
    BoardSim_PmicSetRegister(46, 0x11);
    BoardSim_PmicSetRegister(47, 0x22);
    uint8_t buf[2] = {};
    // Taking the log also empties it, so the comparison below sees this transfer alone.
    BoardSim_I2cTakeLog();
    EXPECT_EQ(I2C_Read(8, 46, buf, 2), 2);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[1], 0x22);
    // The chip address 8 is shifted left by one: 0x10 to write, 0x11 to read. Register 46 is 0x2E,
    // and with bit 7 set it goes out as 0xAE. The second S restarts the bus for the read without a
    // stop in between, and the lock L to U lies inside the controller's A to X.
    const std::vector<std::string> two = {"A",   "L",   "S",   "W10", "WAE", "S",
                                          "W11", "R11", "R22", "P",   "U",   "X"};
    EXPECT_EQ(BoardSim_I2cTakeLog(), two);
    EXPECT_EQ(I2C_Read(8, 46, buf, 1), 1);
    const std::vector<std::string> one = {"A", "L", "S", "W10", "W2E", "S", "W11", "R11", "P", "U", "X"};
    EXPECT_EQ(BoardSim_I2cTakeLog(), one);

    // The code is (mv - 700) / 25, so 1200 gives 20 and 1125 gives 17. Just 1125 to 1200 in steps
    // of 25 is accepted: 1100 and 1225 are one step outside, 1124 and 1201 are off the grid, and
    // all four get the same message and no write.
    struct Case {
        int mv;
        int written;  // -1 nothing
    } cases[] = {{1200, 20}, {1125, 17}, {1175, 19}, {1150, 18},
                 {1100, -1}, {1225, -1}, {1124, -1}, {1201, -1}};
    for (const Case& c : cases) {
        ConsoleCapture con;
        BoardSim_PmicTakeWrites();
        PMICSetVoltP3(c.mv);
        const std::vector<SimPmicWrite> w = BoardSim_PmicTakeWrites();
        if (c.written < 0) {
            EXPECT_TRUE(w.empty()) << c.mv;
            EXPECT_TRUE(con.has("Set Voltage " + std::to_string(c.mv) + " mv exceed limit.\n"));
        } else {
            ASSERT_EQ(w.size(), 1u) << c.mv;
            EXPECT_EQ(w[0].reg, 46);
            EXPECT_EQ(w[0].value, c.written);
            char t[64];
            // The number after "reg" is the written code in hex, not the register: 1200 mv prints
            // "reg 14".
            std::snprintf(t, sizeof t, "Set P3 volt %d mv reg %x\n", c.mv, c.written);
            EXPECT_TRUE(con.has(t));
        }
    }
    // The voltage goes down one step at a time, 1175, 1150, 1125 mv, with at least 100000 us
    // between writes. PMICResetVoltP3 then returns to code 20, which is 1200 mv.
    PMICSetVoltage();
    const std::vector<SimPmicWrite> w = BoardSim_PmicTakeWrites();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].value, 19);
    EXPECT_EQ(w[1].value, 18);
    EXPECT_EQ(w[2].value, 17);
    EXPECT_GE(w[1].us - w[0].us, 100000);
    EXPECT_GE(w[2].us - w[1].us, 100000);
    PMICResetVoltP3();
    EXPECT_EQ(BoardSim_PmicRegister(46), 20);
}

TEST_F(PeriphTest, FailedCycleStopsUnlocksAndReleases) {
    // Steps of a one-byte read: S W10 W2E S W11 R P; of a one-byte write: S W10 W2E Wvv P.
    for (int step = 0; step < 7; ++step) {
        SCOPED_TRACE(step);
        uint8_t v = 0;
        BoardSim_I2cTakeLog();
        // Steps count from 0 within one cycle, so for a read 0 is the first S and 6 is the stop.
        // The failure is armed after the log is emptied and just before the call it should hit.
        BoardSim_I2cFailStep(step);
        EXPECT_EQ(I2C_Read(8, 46, &v, 1), 0);
        std::vector<std::string> log = BoardSim_I2cTakeLog();
        // Guards the indexing and the end() - 3 below, which would run outside a shorter log.
        ASSERT_GE(log.size(), 5u);
        EXPECT_EQ(log[0], "A");
        EXPECT_EQ(log[1], "L");
        // Whichever step fails, the cycle still ends with stop, unlock and release, in that order.
        // At step 6 the stop itself fails and is logged as "P!", yet the unlock and the release
        // must follow, or the next transfer could not get the bus.
        const std::vector<std::string> tail(log.end() - 3, log.end());
        EXPECT_EQ(tail, (std::vector<std::string>{step == 6 ? "P!" : "P", "U", "X"}));
    }
    for (int step = 0; step < 5; ++step) {
        SCOPED_TRACE(step);
        const uint8_t v = 7;
        BoardSim_I2cTakeLog();
        BoardSim_I2cFailStep(step);
        // Step 4 is the stop, so a write reports 0 even when its data byte has already gone out.
        EXPECT_EQ(I2C_Write(8, 46, &v, 1), 0);
        std::vector<std::string> log = BoardSim_I2cTakeLog();
        EXPECT_EQ(log.back(), "X");
        EXPECT_EQ(log[log.size() - 2], "U");
    }
    // Nobody at another address.
    uint8_t v = 0;
    // A missing chip, a null buffer and a zero length all report 0 bytes. The two counters after
    // them cover the whole test, including the failed cycles above.
    EXPECT_EQ(I2C_Read(9, 1, &v, 1), 0);
    EXPECT_EQ(I2C_Write(9, 1, &v, 1), 0);
    EXPECT_EQ(I2C_Read(8, 1, nullptr, 1), 0);
    EXPECT_EQ(I2C_Write(8, 1, &v, 0), 0);
    EXPECT_EQ(BoardSim_I2cUnlockedSteps(), 0);
    EXPECT_EQ(BoardSim_I2cBadUnlocks(), 0);
}

// A write takes the controller and its lock as a read does, so writes and reads
// of several tasks never interleave on the bus.
TEST_F(PeriphTest, WriteHoldsTheControllerLock) {
    const uint8_t v = 0x42;
    BoardSim_I2cTakeLog();
    EXPECT_EQ(I2C_Write(8, 50, &v, 1), 1);
    // Register 50 is 0x32 and goes out without bit 7, as one byte is written. Unlike a read, the
    // data follows the register directly, with no second start.
    const std::vector<std::string> want = {"A", "L", "S", "W10", "W32", "W42", "P", "U", "X"};
    EXPECT_EQ(BoardSim_I2cTakeLog(), want);
    EXPECT_EQ(BoardSim_PmicRegister(50), 0x42);

    std::vector<std::thread> tasks;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the tasks run. Tasks 1 and 3
        // write registers 61 and 63, tasks 0 and 2 read register 46, and each has its own byte
        // buffer.
        tasks.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                uint8_t b = static_cast<uint8_t>(i);
                if (t % 2) {
                    I2C_Write(8, static_cast<uint8_t>(60 + t), &b, 1);
                } else {
                    I2C_Read(8, 46, &b, 1);
                }
            }
        });
    }
    // All tasks must finish before the counters and the log are looked at.
    for (std::thread& t : tasks) t.join();
    EXPECT_EQ(BoardSim_I2cUnlockedSteps(), 0);
    EXPECT_EQ(BoardSim_I2cBadUnlocks(), 0);
    // Between a lock and its unlock only the holder's cycle runs.
    int depth = 0;
    // depth is 0 outside a lock and 1 inside. A second L before the U, or a bus step outside the
    // pair, fails the check. A and X are not judged here.
    for (const std::string& e : BoardSim_I2cTakeLog()) {
        if (e == "L") {
            EXPECT_EQ(depth++, 0);
        } else if (e == "U") {
            EXPECT_EQ(--depth, 0);
        } else if (e[0] == 'S' || e[0] == 'W' || e[0] == 'R' || e[0] == 'P') {
            EXPECT_EQ(depth, 1) << e;
        }
    }
}

TEST_F(PeriphTest, PowerChipConversions) {
    // Each code step is 25 mv, from a base of 400 for sw3a and sw2 and 300 for sw1ab: code 20
    // gives 900, 900 and 800. The highest valid codes are 62, 113 and 62; one above them reads as
    // 0.
    struct Reading {
        uint8_t sw3a, sw2, sw1ab;
        double mv[3];
    } readings[] = {
        {20, 20, 20, {900, 900, 800}},
        {62, 113, 62, {1950, 3225, 1850}},
        {63, 114, 63, {0, 0, 0}},
        {0, 0, 0, {400, 400, 300}},
    };
    for (const Reading& r : readings) {
        BoardSim_PmicSetRegister(60, r.sw3a);
        BoardSim_PmicSetRegister(53, r.sw2);
        BoardSim_PmicSetRegister(32, r.sw1ab);
        // Starting from -1 shows that every element is written, also when the result is 0.
        double v[3] = {-1, -1, -1};
        PMICGetVoltage(v);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(v[i], r.mv[i], 1e-9) << int(r.sw3a) << " " << i;
    }
    PMICGetVoltage(nullptr);  // no buffer: traced only

    // The reverse conversion: kinds 0 and 2 use (mv - 400) / 25 and kind 1 uses (mv - 300) / 25,
    // so 600 gives 8 and 12. Fractions are dropped: 1012 at kind 0 is 24.48, so 24. Out-of-range
    // voltages and unknown kinds give 0.
    struct Point {
        int mv, kind;
        uint8_t code;
    } points[] = {{599, 0, 0},   {600, 0, 8},  {1500, 0, 44}, {1501, 0, 0},  {600, 1, 12}, {1500, 1, 48},
                  {1250, 2, 34}, {1275, 2, 0}, {1000, 3, 0},  {1000, -1, 0}, {1012, 0, 24}};
    for (const Point& p : points) EXPECT_EQ(GetVolPoint(p.mv, p.kind), p.code) << p.mv << " kind " << p.kind;

    // Bit 1 is set beforehand to show that the protection setup keeps the other bits: register 27
    // gains bit 7 (0x02 to 0x82), the rest gain bit 0 (0x02 to 0x03).
    for (int reg : {27, 36, 50, 57, 64, 71, 78}) BoardSim_PmicSetRegister(reg, 0x02);
    EXPECT_EQ(PMICInitProtection(), 1);
    EXPECT_EQ(BoardSim_PmicRegister(27), 0x82);
    for (int reg : {36, 50, 57, 64, 71, 78}) EXPECT_EQ(BoardSim_PmicRegister(reg), 0x03) << reg;
    EXPECT_EQ(PMIC_INTBSet(5), 5);
}

TEST_F(PeriphTest, PowerOffByBoardType) {
    struct Case {
        std::vector<int> types;
        std::vector<int> order;  // lines driven low; empty with snvs or nothing
        bool snvs;
    } cases[] = {
        {{4, 7, 11, 12, 13, 14, 15}, {0, 18, 1}, false},
        {{10}, {18, 0, 1}, false},
        {{1, 2, 3}, {}, true},
        {{0, 5, 6, 8, 9, 16, 33}, {}, false},
    };
    for (const Case& c : cases) {
        for (int type : c.types) {
            SCOPED_TRACE(type);
            boardType(type);
            // The count carries on from case to case, so only the difference is checked.
            const int before = BoardSim_PowerOffCount();
            ConsoleCapture con;
            BoardSim_TakePinLog();
            PMIC_POWOFF();
            std::vector<int> low;
            for (const SimPinEvent& e : BoardSim_TakePinLog()) {
                // Other kinds of pin event are skipped; what counts is the order in which levels
                // are set, and each level must be 0.
                if (e.what == 'v') {
                    EXPECT_EQ(e.value, 0);
                    low.push_back(e.line);
                }
            }
            EXPECT_EQ(low, c.order);
            const bool off = !c.order.empty() || c.snvs;
            EXPECT_EQ(BoardSim_PowerOffCount() - before, off ? 1 : 0);
            if (c.snvs) {
                // Both bits 5 and 6 must be set, so a nonzero result alone would not do.
                EXPECT_EQ(BoardSim_SnvsRegister(SNVS_LPCR) & 0x60u, 0x60u);
                EXPECT_TRUE(con.has("SNVS: Reg 0x80800000\n"));
                EXPECT_TRUE(con.has("SNVS: Addr Unmap OK\n"));
                EXPECT_EQ(BoardSim_SnvsMapped(), 0);
                // The base returns to 0 after the unmap, so no stale address remains for a later
                // call.
                EXPECT_EQ(m_SNVSBase, 0u);
            }
        }
    }
    // A block that does not map; one that does not unmap.
    boardType(2);
    // With no mapping there is no register to write, so the error is traced and the power-off
    // count stays as it was.
    BoardSim_SnvsFailMap(12);
    {
        ConsoleCapture con;
        const int before = BoardSim_PowerOffCount();
        PMIC_POWOFF();
        EXPECT_TRUE(con.has("SNVS: Addr err=12\nInvalid SNVSBase\n"));
        EXPECT_EQ(BoardSim_PowerOffCount(), before);
    }
    // Mapping must work again, or the call would end before it reaches the unmap. Even when the
    // unmap fails, the base is cleared, which is why PMIC_SNVSDeInit finds nothing to do at the
    // end.
    BoardSim_SnvsFailMap(0);
    BoardSim_SnvsFailUnmap(22);
    {
        ConsoleCapture con;
        PMIC_POWOFF();
        EXPECT_TRUE(con.has("SNVS: Addr Unmap err=22\n"));
        EXPECT_EQ(m_SNVSBase, 0u);
    }
    EXPECT_EQ(PMIC_SNVSDeInit(), 0);  // nothing mapped
}

TEST_F(PeriphTest, PinMultiplexingCodes) {
    // on and off are the pin groups expected for arguments 1 and 0. Most codes select group 0 for
    // on, codes 11 and 15 the reverse, and the two gpio codes stay at 0 either way. Codes 14 and
    // 16 drive the same device, i2c unit 0.
    struct Case {
        int code;
        const char* device;
        int unit, on, off;
    } cases[] = {
        {0, "imx-sio", 0, 0, 1},    {1, "imx-sio", 1, 0, 1},    {2, "imx-sio", 2, 0, 1},
        {3, "imx-sio", 3, 0, 1},    {4, "imx-sio", 4, 0, 1},    {6, "imx-gpio", 1, 0, 0},
        {7, "imx-gpio", 2, 0, 0},   {10, "imx-ecspi", 0, 0, 1}, {11, "imx-ecspi", 1, 1, 0},
        {12, "imx-ecspi", 2, 0, 1}, {13, "flexcan", 0, 0, 1},   {14, "i2c", 0, 0, 1},
        {15, "i2c", 1, 1, 0},       {16, "i2c", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Off is set before on, so where the two groups differ the second check needs a real
        // change.
        EXPECT_EQ(VxPinMux_DevPinMuxSet(c.code, 0), 0);
        EXPECT_EQ(BoardSim_PinMuxGroup(c.device, c.unit), c.off);
        EXPECT_EQ(VxPinMux_DevPinMuxSet(c.code, 1), 0);
        EXPECT_EQ(BoardSim_PinMuxGroup(c.device, c.unit), c.on);
    }
    // Codes 11 and 15 pass the argument as the group.
    EXPECT_EQ(VxPinMux_DevPinMuxSet(11, 2), 0);
    EXPECT_EQ(BoardSim_PinMuxGroup("imx-ecspi", 1), 2);
    // Codes without a device return 0 too, so the result does not tell them from a switch that
    // took place.
    for (int code : {5, 8, 9, 17, -1}) EXPECT_EQ(VxPinMux_DevPinMuxSet(code, 1), 0);
    ConsoleCapture con;
    // -1 comes back both for a device name that is not registered and for a group the device
    // refuses, each with its own message.
    EXPECT_EQ(VxPinMux_SwitchByName("uart", 3, 0), -1);
    EXPECT_TRUE(con.has("Dev uart-3 not found\n"));
    EXPECT_EQ(VxPinMux_DevPinMuxSet(15, 7), -1);
    EXPECT_TRUE(con.has("Dev i2c-1 PinMuxSet 7 Enable failed\n"));
}

TEST_F(PeriphTest, SdCardProbeAndRepair) {
    const std::string volume = platformMapPath("/sd0a");
    // Repair runs clean, create, format, and the first failure ends it with ready 0. What is
    // cleaned depends on what was found: /sd0, /sd0b, or /sd0a when the volume is missing. The
    // create and format targets stay the same.
    struct Case {
        const char* name;
        SimSdCard card;
        bool volumeDir;
        std::vector<std::string> steps;
        const char* text;  // traced, or null
        uint8_t ready;
    } cases[] = {
        {"good", {}, true, {}, "SDCard:Init Ok\n", 1},
        {"no device", {.present = false}, true, {}, "SDCard:Probe Failed\n", 0},
        {"raw sd0 opens",
         {.rawOpens = true},
         true,
         {"clean /sd0", "create /sd0 1", "format /sd0a"},
         "SDCard:Init Ok\n",
         1},
        {"raw sd0b opens beside a volume",
         {.rawBOpens = true},
         true,
         {"clean /sd0b", "create /sd0 1", "format /sd0a"},
         "SDCard:Init Ok\n",
         1},
        {"no volume", {}, false, {"clean /sd0a", "create /sd0 1", "format /sd0a"}, "-1 -1 0\n", 1},
        {"clean fails",
         {.rawOpens = true, .cleanError = EIO},
         true,
         {"clean /sd0"},
         "SDCard:Partition Clean Failed Input/output error\n",
         0},
        {"create fails",
         {.rawOpens = true, .createError = ENOSPC},
         true,
         {"clean /sd0", "create /sd0 1"},
         "SDCard:Partition Create Failed No space left on device\n",
         0},
        {"format fails",
         {.rawOpens = true, .formatError = EROFS},
         true,
         {"clean /sd0", "create /sd0 1", "format /sd0a"},
         "SDCard:Fs Format Failed Read-only file system\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The volume directory is rebuilt for each case, so a repair in one does not decide the
        // path of the next.
        std::filesystem::remove_all(volume);
        if (c.volumeDir) std::filesystem::create_directories(volume);
        BoardSim_SdSet(c.card);
        BoardSim_SdTakeLog();
        // Starting from 1 shows that a failed probe or repair clears the flag, not merely leaves
        // it unset.
        state_.sdReady = 1;
        ConsoleCapture con;
        vxSDHC_Init(&state_);
        EXPECT_EQ(state_.sdReady, c.ready);
        EXPECT_EQ(BoardSim_SdTakeLog(), c.steps);
        EXPECT_TRUE(con.has(c.text)) << con.text();
    }
}

TEST_F(PeriphTest, SdFormatEmptiesOnlyTheVolumeAndSizesComeFromIt) {
    const std::string volume = platformMapPath("/sd0a");
    std::filesystem::create_directories(volume + "/logs");
    std::ofstream(volume + "/logs/a.txt") << "x";
    // This file sits next to the volume directory, not in it, so a format that reached too far
    // would remove it.
    std::ofstream(root_ + "/beside.txt") << "kept";
    EXPECT_EQ(vxSDHC_GetFreeBytes(), 0);  // not ready
    EXPECT_EQ(vxSDHC_GetTotalBytes(), 0);
    // A raw sd0b that opens forces the repair although the volume exists, so the format runs on a
    // directory with content.
    BoardSim_SdSet({.rawBOpens = true});
    vxSDHC_Init(&state_);
    ASSERT_EQ(state_.sdReady, 1);
    EXPECT_TRUE(std::filesystem::is_empty(volume));
    EXPECT_TRUE(std::filesystem::exists(root_ + "/beside.txt"));

    struct statvfs st {};
    ASSERT_EQ(statvfs(volume.c_str(), &st), 0);
    // Both factors are widened to 64 bits before the multiplication, since the product could
    // overflow a narrower type.
    const int64_t total = static_cast<int64_t>(st.f_frsize) * static_cast<int64_t>(st.f_blocks);
    EXPECT_EQ(vxSDHC_GetTotalBytes(), total);
    const int64_t free = vxSDHC_GetFreeBytes();
    // Free space can change between two calls, so it is held to a range, while the total must
    // match exactly.
    EXPECT_GT(free, 0);
    EXPECT_LE(free, total);
    // The card was ready a moment ago; when its size query fails, both sizes read 0.
    BoardSim_SdSet({.ioctlFails = true});
    EXPECT_EQ(vxSDHC_GetFreeBytes(), 0);
    EXPECT_EQ(vxSDHC_GetTotalBytes(), 0);
    Source_SetRcvState(nullptr);
    EXPECT_EQ(vxSDHC_GetFreeBytes(), 0);
    vxSDHC_Init(nullptr);  // nothing to do
}
