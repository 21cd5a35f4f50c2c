// Bus access and the baseband stream over the simulated board: piece sizes,
// erase sectors, IMU byte order, the interrupt lines and routines, bytes moved.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "baseband_fixture.h"
#include "source/board_state.h"
#include "platform/gpio.h"
#include "platform/os.h"
#include "platform/spi.h"

using namespace bb_test;

namespace {

class BusTest : public BasebandFixture {};

// The interrupt lines run their routines on the dispatcher thread: real time.
// The antenna mode the layers above report.
std::atomic<int> g_antMode{0};
int TestAntMode() {
    return g_antMode.load();
}
void SetSingleAntMode(int mode) {
    g_antMode.store(mode);
}

class BusLinesTest : public BasebandFixture {
  protected:
    bool manualClock() const override { return false; }
    void SetUp() override {
        BasebandFixture::SetUp();
        saved_ = Source_Services();
        services_ = saved_ ? *saved_ : SourceServices{};
        services_.singleAntMode = TestAntMode;
        Source_RegisterServices(&services_);
    }
    void TearDown() override {
        SetSingleAntMode(0);
        Source_RegisterServices(saved_);
        BasebandFixture::TearDown();
    }
    const SourceServices* saved_ = nullptr;
    SourceServices services_{};
};

}  // namespace

TEST_F(BusTest, ReadsGoInPiecesOfAtMost4096Bytes) {
    std::vector<uint8_t> buf(8736);
    ASSERT_EQ(FPGA_Read(0x840C, buf.data(), 8736, 1), 8736);
    const auto log = BoardSim_TakeTransfers();
    ASSERT_EQ(log.size(), 3u);
    const uint32_t addr[3] = {0x840C, 0x940C, 0xA40C}, len[3] = {4096, 4096, 544};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].device, 2);
        EXPECT_EQ(log[i].op, 'r');
        EXPECT_EQ(log[i].address, addr[i]);
        EXPECT_EQ(log[i].length, len[i]);
    }
    // Writes are one transfer.
    ASSERT_EQ(FPGA_Write(0, buf.data(), 8736, 0), 8736);
    EXPECT_EQ(BoardSim_TakeTransfers().size(), 1u);
}

TEST_F(BusTest, EraseCoversWholeSectors) {
    struct Case {
        uint32_t length, erased;
    } cases[] = {{1, 65536}, {65536, 65536}, {65537, 131072}};
    const uint32_t at = 0x400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> zeros(2 * 65536, 0);
        ASSERT_EQ(SpiWrite(0, at, zeros.data(), static_cast<uint32_t>(zeros.size())),
                  static_cast<int>(zeros.size()));
        drain();
        EXPECT_EQ(SpiErase(0, at, c.length), static_cast<int>(c.erased));
        const auto log = BoardSim_TakeTransfers();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].op, 'e');
        EXPECT_EQ(log[0].length, c.erased);
        std::vector<uint8_t> back(2 * 65536);
        ASSERT_EQ(SpiRead(0, at, back.data(), static_cast<uint32_t>(back.size())),
                  static_cast<int>(back.size()));
        EXPECT_EQ(back[c.erased - 1], 0xFF);
        if (c.erased < back.size()) {
            EXPECT_EQ(back[c.erased], 0x00);
        }
    }
}

TEST_F(BusTest, ImuDevicesNineAndFiveExchangeBytePairs) {
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        int board, attach, imuType, device;
        std::array<uint8_t, 6> read;
    } cases[] = {
        {2, 0, 0, 9, {2, 1, 4, 3, 6, 5}},
        {2, 1, 4, 6, {1, 2, 3, 4, 5, 6}},
        {3, 1, 1, 5, {2, 1, 4, 3, 6, 5}},
        {10, 1, 1, 10, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ImuDevNumSet(c.board, c.attach, c.imuType);
        ASSERT_EQ(ImuDevNumGet(), c.device);
        ASSERT_EQ(spiWrite(c.device, 0x20, bytes, 6), 6);
        std::array<uint8_t, 6> got{};
        ASSERT_EQ(IMU_Read(0x20, got.data(), 6, 0), 6);
        EXPECT_EQ(got, c.read);
        // A write goes out in the device's order and reads back as written.
        ASSERT_EQ(IMU_Write(0x40, bytes, 6, 0), 6);
        ASSERT_EQ(IMU_Read(0x40, got.data(), 6, 0), 6);
        EXPECT_EQ(got, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 6}));
    }
    ImuIntPinSet(9, 1);
    EXPECT_EQ(ImuIntPinGet(), 78);
    ImuIntPinSet(2, 0);
    EXPECT_EQ(ImuIntPinGet(), 83);
}

// A transfer's result is the bytes it moved, also through the baseband stream.
TEST_F(BusTest, ShortAndFailedTransfersReportWhatMoved) {
    Stream* s = openStream();
    ASSERT_EQ(s->state, 1);
    uint8_t buf[6000] = {};
    int side = 1;
    struct Case {
        int count;
        uint32_t shortBy;
        int skip;
        int read;
    } cases[] = {{0, 0, 0, 6000}, {1, 10, 0, 4086}, {1, 0, 0, -1}, {1, 0, 1, 4096}, {1, 100, 1, 5900}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        BoardSim_FailTransfers(2, c.count, c.shortBy, c.skip);
        EXPECT_EQ(Str_Read(s, buf, sizeof buf, 0x100, &side), c.read);
    }
    BoardSim_FailTransfers(1, 1, 7);
    EXPECT_EQ(Str_Write(s, buf, 100, 0x100, 0), 93);
    EXPECT_EQ(FPGA_ReadReg(0x8060, 0), 0u);  // nothing failed: 0 read
    BoardSim_Poke(0, 0x8060, 55);
    BoardSim_FailTransfers(1, 1);
    EXPECT_EQ(FPGA_ReadReg(0x8060, 0), 0u);  // a failed read gives 0
    EXPECT_EQ(FPGA_ReadReg(0x8060, 0), 55u);
    EXPECT_EQ(State_FPGA(static_cast<FpgaObject*>(s->object)), 2);
}

TEST_F(BusTest, OpenNeedsAReceiverState) {
    Source_SetRcvState(nullptr);
    Stream* s = &streams_[0];
    Str_Init(s);
    EXPECT_EQ(Str_Open(s, STR_FPGA, STR_MODE_R | STR_MODE_W, "/spiflash1"), 0);
    EXPECT_EQ(s->state, -1);
    Source_SetRcvState(&state_);
    EXPECT_EQ(Str_Open(s, STR_FPGA, STR_MODE_R | STR_MODE_W, "/spiflash1"), 1);
    EXPECT_NE(FPGA_RawNav(s->object, 0), nullptr);
    EXPECT_NE(FPGA_RawNav(s->object, 1), FPGA_RawNav(s->object, 0));
    EXPECT_EQ(FPGA_RawNav(s->object, 2), nullptr);
    EXPECT_EQ(FPGA_GetStream(&state_), 0);
    EXPECT_EQ(GetStreamPort(STR_FPGA), s->object);
    EXPECT_EQ(GetStreamPort(STR_IMU), nullptr);
}

// An epoch with IER on runs the line's routine once: the line goes off, the
// semaphore is given, the tick stored; re-enabled with the flags still set, the
// routine runs again; written back, the line stays quiet.
TEST_F(BusLinesTest, FlagWithInterruptsOnRunsTheRoutineOnce) {
    Stream* s = openStream();
    auto* o = static_cast<FpgaObject*>(s->object);
    ASSERT_NE(o, nullptr);
    FPGA_IntOpen(o);
    EXPECT_EQ(semTake(o->masterSem, NO_WAIT), ERROR);
    PtlBpSetIER(0, 1, 0);
    BoardSim_Poke(0, 0x1FC00, 1);  // an observation block is ready
    ASSERT_EQ(semTake(o->masterSem, 2000), OK);
    ASSERT_TRUE(BoardSim_GpioIdle(1000));
    EXPECT_EQ(BoardSim_GpioRuns(104), 1);
    EXPECT_GT(o->masterTick.load(), 0u);
    usleep(20000);
    EXPECT_EQ(BoardSim_GpioRuns(104), 1);  // the line stays off until re-enabled
    const uint64_t first = o->masterTick.load();
    FPGA_IntEnable(o);  // flags left: again
    ASSERT_EQ(semTake(o->masterSem, 2000), OK);
    ASSERT_TRUE(BoardSim_GpioIdle(1000));
    EXPECT_EQ(BoardSim_GpioRuns(104), 2);
    EXPECT_GE(o->masterTick.load(), first);
    PtlBpSetIFCR(0, PtlBpGetIFR(0, 0), 0);  // written back
    FPGA_IntEnable(o);
    usleep(20000);
    EXPECT_EQ(BoardSim_GpioRuns(104), 2);
    // IER off: flags do not raise the line.
    PtlBpSetIER(0, 0, 0);
    BoardSim_Poke(0, 0x1FC00, 4);
    usleep(20000);
    EXPECT_EQ(BoardSim_GpioRuns(104), 2);
}

TEST_F(BusLinesTest, SingleAntennaConnectsOnlyTheMasterLineAndCloseDisablesBoth) {
    SetSingleAntMode(1);
    Stream* s = openStream();
    auto* o = static_cast<FpgaObject*>(s->object);
    FPGA_IntOpen(o);
    for (int pb : {0, 1}) {
        PtlBpSetIER(0, 1, pb);
        BoardSim_Poke(pb, 0x1FC00, 1);
    }
    ASSERT_EQ(semTake(o->masterSem, 2000), OK);
    usleep(20000);
    EXPECT_EQ(semTake(o->slaveSem, NO_WAIT), ERROR);
    EXPECT_EQ(BoardSim_GpioRuns(105), 0);
    // Dual antenna: both.
    SetSingleAntMode(0);
    FPGA_IntOpen(o);
    ASSERT_EQ(semTake(o->slaveSem, 2000), OK);
    EXPECT_EQ(BoardSim_GpioRuns(105), 1);
    // Closed: neither line runs its routine again.
    const int before = BoardSim_GpioRuns(104) + BoardSim_GpioRuns(105);
    Str_Close(s);
    for (int pb : {0, 1}) {
        BoardSim_Poke(pb, 0x1FC00, 0);
        BoardSim_Poke(pb, 0x1FC00, 1);
    }
    vxbGpioIntEnable(104, vxbFPGAIsr, nullptr);  // even enabled, no routine is connected
    usleep(20000);
    EXPECT_EQ(BoardSim_GpioRuns(104) + BoardSim_GpioRuns(105), before);
}
