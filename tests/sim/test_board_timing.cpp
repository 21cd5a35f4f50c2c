// Timing of the simulated basebands: the shared oscillator drives the TIC through
// the TMCR, the TIC number's 21-count latency, the PPS timer (counts per edge,
// reset to the next whole TIC second, the latched difference, the output gate).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/spi.h"
#include "sim/board_bus.h"
#include "sim/board_sim.h"

namespace {

constexpr int64_t kStartUs = 1800000000LL * 1000000LL;

void wr(int side, uint32_t address, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    spiWrite(side + 1, address, b, 4);
}

class SimTimingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/rcv_simt_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        platformSetRoot(root_);
        platformSetSetting("sim_bdt_start", "1000,99.5");
        ASSERT_EQ(BoardSim_Init(), 0);
        clockSetManual(kStartUs);
        BoardSim_BusReset();
        const auto& ref = BoardSim_ReferenceProgram();
        spiWrite(1, 0, ref.data(), static_cast<uint32_t>(ref.size()));
        wr(0, 0x1FFFC, 1);
        clockAdvanceUs(2000);
        ASSERT_TRUE(BoardSim_Running(0));
    }
    void TearDown() override {
        clockSetReal();
        BoardSim_DeInit();
        platformClearSetting("sim_bdt_start");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Writes a register and hands it over with its command bit.
    void set(uint32_t reg, uint32_t value, int bit) {
        wr(0, 0x8000, 0);
        wr(0, reg, value);
        wr(0, 0x8000, 1u << bit);
    }
    static double sec(GnssTime t) { return static_cast<double>(t.time % 1000) + t.sec; }
    std::string root_;
};

}  // namespace

TEST_F(SimTimingTest, OscillatorTmcrAndTicNumber) {
    BoardSim_SetOscillatorPpm(10.0);
    const double o0 = BoardSim_CounterOffset(0);
    clockAdvanceUs(1000000);
    EXPECT_NEAR(BoardSim_CounterOffset(0) - o0, 10e-6, 1e-12);  // 10 ppm fast
    // A TMCR of 4,687.5 x (1 + 1e-5) counts per 1e-4 s takes the error out.
    set(0x8040, (4687u << 16) | 5469u, 2);
    const double o1 = BoardSim_CounterOffset(0);
    clockAdvanceUs(1000000);
    EXPECT_NEAR(BoardSim_CounterOffset(0) - o1, 0, 1e-8);  // the word's 1e-4 count rounding
    set(0x8040, 0x124F1388, 2);
    // TIC number: n counts move the counter by n - 21.
    BoardSim_SetOscillatorPpm(0);
    const double o2 = BoardSim_CounterOffset(0);
    set(0x80AC, 1021, 15);
    EXPECT_NEAR(BoardSim_CounterOffset(0) - o2, 1000 / 46875000.0, 1e-10);
}

TEST_F(SimTimingTest, PpsTimerEdgesLatchAndGate) {
    BoardSim_TakePpsEdges();
    // Reset: the next edge on the next whole TIC second (TIC 0.3 ms ahead).
    BoardSim_SetOscillatorPpm(0);
    set(0x8044, 3, 3);  // TAR +3 x 1e-4 s
    set(0x805C, 1, 8);
    set(0x8050, 1, 5);
    clockAdvanceUs(2100000);
    std::vector<SimPpsEdge> e = BoardSim_TakePpsEdges();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NEAR(sec(e[1].gps) - sec(e[0].gps), 1.0, 1e-12);
    const double frac0 = e[0].gps.sec - std::round(e[0].gps.sec);
    EXPECT_NEAR(frac0, -0.0003, 1e-9);  // TIC whole second = true second - 0.3 ms
    EXPECT_EQ(e[0].latched, 4687500u);
    EXPECT_TRUE(e[0].output);
    // 100 counts fewer per edge: each edge 2.133 us earlier, latched 100 counts lower.
    set(0x8058, 46875000 - 100, 7);
    set(0x8050, 0, 5);
    clockAdvanceUs(2000000);
    e = BoardSim_TakePpsEdges();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NEAR(sec(e[1].gps) - sec(e[0].gps), (46875000 - 100) / 46875000.0, 1e-10);
    EXPECT_EQ(e[1].latched, 4687500u - 200);
    EXPECT_EQ(e[0].latched, 4687500u - 100);
    EXPECT_FALSE(e[1].output);
}
