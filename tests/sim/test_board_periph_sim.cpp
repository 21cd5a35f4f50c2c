// The simulated board's RF chips and small peripherals seen through the platform
// seam alone: when the RF lock registers report a lock, lines ignored while the
// SPI controller holds its pins, converter samples, power-chip register
// auto-increment, power-off lines and unknown multiplexer devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/gpio.h"
#include "platform/periph.h"
#include "platform/settings.h"
#include "platform/spi.h"
#include "sim/board_bus.h"
#include "sim/board_periph.h"
#include "sim/board_sim.h"

namespace {

class PeriphSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rcv_psim_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        platformSetRoot(root_);
        ASSERT_EQ(BoardSim_Init(), 0);
        BoardSim_BusReset();
    }
    void TearDown() override {
        platformClearSetting("board_type");
        platformClearSetting("adc_6");
        BoardSim_DeInit();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_;
};

void frame(int chip, int reg, int data) {
    const uint32_t v = (static_cast<uint32_t>(reg) << 15) | (static_cast<uint32_t>(data) << 6);
    const uint8_t b[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    spiWrite(chip + 3, 0, b, 3);
}

// A table of 193 rows that begins and ends with the rows the chip knows; row
// `bad` (if any) written with another value.
void table(int chip, int bad = -1, int rows = 193) {
    const int first[8] = {0xA0, 0x97, 0x97, 0xA0, 0x07, 0x4C, 0xD3, 0x8D};
    const int last[7] = {0x10, 0x10, 0x10, 0x12, 0x00, 0xAA, 0x02};
    for (int row = 0; row < rows; ++row) {
        int reg = row < 8 ? row : row >= 186 ? 0xB5 + row - 186 : 0x10;
        int data = row < 8 ? first[row] : row >= 186 ? last[row - 186] : 0x33;
        if (row == bad) data ^= 1;
        frame(chip, reg, data);
    }
}

// Reads a register of chip 0 over its lines (select 122, clock 121, data out 123, data in 124).
int bitBang(int reg) {
    for (uint32_t line : {121u, 122u, 123u, 124u}) vxbGpioAlloc(line);
    for (uint32_t line : {121u, 122u, 123u}) vxbGpioSetDir(line, GPIO_DIR_OUTPUT);
    vxbGpioSetDir(124, GPIO_DIR_INPUT);
    vxbGpioSetValue(122, 1);
    vxbGpioSetValue(121, 0);
    vxbGpioSetValue(122, 0);
    const uint32_t out = (1u << 9) | (static_cast<uint32_t>(reg) << 1);
    for (int bit = 9; bit >= 0; --bit) {
        vxbGpioSetValue(123, (out >> bit) & 1);
        vxbGpioSetValue(121, 1);
        vxbGpioSetValue(121, 0);
    }
    int value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        value = (value << 1) | vxbGpioGetValue(124);
        vxbGpioSetValue(121, 1);
        vxbGpioSetValue(121, 0);
    }
    vxbGpioSetValue(122, 1);
    return value;
}

void controllerPins(int group) {
    PinMuxDevice* d = pinMuxAcquire("imx-ecspi", 0);
    ASSERT_NE(d, nullptr);
    vxbPinMuxEnableById(d, group);
    pinMuxRelease(d);
}

}  // namespace

TEST_F(PeriphSimTest, RfLockFollowsAFullKnownTable) {
    controllerPins(1);
    struct Case {
        const char* name;
        int bad, rows, lock;
    } cases[] = {
        {"full table", -1, 193, 0x5A},      {"first row wrong", 3, 193, 0x53},
        {"last row wrong", 190, 193, 0x53}, {"one row short", -1, 192, 0x53},
        {"nothing", -1, 0, 0x53},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoardSim_BusReset();
        controllerPins(1);
        table(0, c.bad, c.rows);
        for (int reg = 0xC0; reg <= 0xC4; ++reg) EXPECT_EQ(bitBang(reg), c.lock) << reg;
        EXPECT_EQ(BoardSim_RfConfigCount(0), c.lock == 0x5A ? 1 : 0);
    }
    // Written registers read back; with the controller on its pins the chip does not answer.
    table(0);
    const int reads = BoardSim_RfBitBangReads(0);
    EXPECT_EQ(bitBang(0x10), 0x33);
    EXPECT_EQ(bitBang(0x01), 0x97);
    EXPECT_EQ(BoardSim_RfBitBangReads(0), reads + 2);
    controllerPins(0);
    bitBang(0x01);
    EXPECT_EQ(BoardSim_RfBitBangReads(0), reads + 2);
    // Faults: unlocked after the first configuration, or always.
    BoardSim_BusReset();
    controllerPins(1);
    BoardSim_RfSetFault(0, SimRfFault::UnlockedFirst);
    table(0);
    EXPECT_EQ(bitBang(0xC0), 0x53);
    table(0);
    EXPECT_EQ(bitBang(0xC0), 0x5A);
    BoardSim_RfSetFault(0, SimRfFault::UnlockedAlways);
    EXPECT_EQ(bitBang(0xC0), 0x53);
}

TEST_F(PeriphSimTest, ConverterSamples) {
    platformSetSetting("board_type", "12");
    platformSetSetting("adc_6", "4.5");
    const int fd = adcOpen("/adc0");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(adcOpen("/adc1"), -1);
    uint16_t s[12] = {};
    EXPECT_EQ(adcRead(fd, s, sizeof s), -1);  // no channel selected
    ASSERT_EQ(adcIoctl(fd, ADC_REQ_SELECT, 6), 0);
    EXPECT_EQ(adcRead(fd, s, sizeof s), 20);        // ten samples at most
    EXPECT_EQ(s[0], 4095);                          // clipped: 4.5 V on a 3.3 V reference, no divider
    ASSERT_EQ(adcIoctl(fd, ADC_REQ_SELECT, 0), 0);  // wired to no index
    EXPECT_EQ(adcRead(fd, s, 4), 4);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(adcIoctl(fd, 5, 0), -1);
    EXPECT_EQ(adcClose(fd), 0);
    EXPECT_EQ(adcClose(fd), -1);
}

TEST_F(PeriphSimTest, PowerChipAutoIncrementAndAddress) {
    I2cController* c = i2cAcquire(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(i2cAcquire(1), nullptr);
    auto write = [&](uint8_t reg, uint8_t a, uint8_t b) {
        i2cLock(c);
        EXPECT_EQ(i2cStart(c), 0);
        EXPECT_EQ(i2cWriteByte(c, 8 << 1), 0);
        EXPECT_EQ(i2cWriteByte(c, reg), 0);
        EXPECT_EQ(i2cWriteByte(c, a), 0);
        EXPECT_EQ(i2cWriteByte(c, b), 0);
        i2cStop(c);
        i2cUnlock(c);
    };
    write(0x80 | 40, 1, 2);  // auto-increment: 40, 41
    EXPECT_EQ(BoardSim_PmicRegister(40), 1);
    EXPECT_EQ(BoardSim_PmicRegister(41), 2);
    write(42, 3, 4);  // same register twice
    EXPECT_EQ(BoardSim_PmicRegister(42), 4);
    EXPECT_EQ(BoardSim_PmicRegister(43), 0);
    i2cLock(c);
    i2cStart(c);
    EXPECT_EQ(i2cWriteByte(c, 9 << 1), -1);  // nobody at 9
    i2cStop(c);
    i2cUnlock(c);
    EXPECT_EQ(i2cUnlock(c), -1);  // not held
    EXPECT_EQ(BoardSim_I2cBadUnlocks(), 1);
    i2cRelease(c);
}

TEST_F(PeriphSimTest, PowerOffLinesAndMultiplexerDevices) {
    const int before = BoardSim_PowerOffCount();
    for (uint32_t line : {0u, 18u, 1u}) {
        vxbGpioAlloc(line);
        vxbGpioSetDir(line, GPIO_DIR_OUTPUT);
    }
    vxbGpioSetValue(0, 0);
    vxbGpioSetValue(18, 0);
    EXPECT_EQ(BoardSim_PowerOffCount(), before);
    vxbGpioSetValue(1, 0);
    EXPECT_EQ(BoardSim_PowerOffCount(), before + 1);
    vxbGpioSetValue(1, 0);  // still off: not again
    EXPECT_EQ(BoardSim_PowerOffCount(), before + 1);
    vxbGpioSetValue(18, 1);
    vxbGpioSetValue(18, 0);
    EXPECT_EQ(BoardSim_PowerOffCount(), before + 2);

    EXPECT_EQ(pinMuxAcquire("imx-uart", 0), nullptr);
    EXPECT_EQ(pinMuxAcquire("i2c", 2), nullptr);
    EXPECT_EQ(BoardSim_PinMuxGroup("i2c", 2), -1);
    uintptr_t v = 0;
    EXPECT_NE(memMap(0x1000, 16, &v), 0);
    ASSERT_EQ(memMap(0x020CC000, 0x4000, &v), 0);
    EXPECT_EQ(v, 0x80800000u);
    memWrite32(v + 0x38, 0x20);  // one bit alone does not switch off
    EXPECT_EQ(BoardSim_PowerOffCount(), before + 2);
    memWrite32(v + 0x38, 0x60);
    EXPECT_EQ(BoardSim_PowerOffCount(), before + 3);
    EXPECT_EQ(memUnmap(v, 0x4000), 0);
    memWrite32(v + 0x38, 0x60);  // no longer mapped
    EXPECT_EQ(BoardSim_PowerOffCount(), before + 3);
}
