// Timing of the simulated basebands: the shared oscillator drives the TIC through
// the TMCR, the TIC number's 21-count latency, the PPS timer (counts per edge,
// reset to the next whole TIC second, the latched difference, the output gate).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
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

namespace {

struct WireEvent {
    GnssTime gps;
    int level;
};

// Seconds from a to b.
double Span(GnssTime a, GnssTime b) {
    return static_cast<double>(b.time - a.time) + (b.sec - a.sec);
}

}  // namespace

// The event outputs are phase accumulators of the oscillator: a rising edge every
// 2^51 / increment counts, high for width + 1 counts, restarted by a PPS reset on
// the reset edge; polarity, off and direction bits shape what the wire sees.
TEST_F(SimTimingTest, EventOutputsArePhaseAccumulators) {
    std::vector<WireEvent> w0, w1;
    BoardSim_SetEventOutputWire(0, 0, [&w0](GnssTime gps, int level) {
        ASSERT_LT(w0.size(), 100000u) << "a transition that repeats without end";
        w0.push_back({gps, level});
    });
    BoardSim_SetEventOutputWire(0, 1, [&w1](GnssTime gps, int level) { w1.push_back({gps, level}); });
    struct Case {
        double ppm;
        uint64_t periodCounts;  // output 0: 2^51 / increment counts
        uint32_t width;         // width word: high for width + 1 counts
    };
    for (const Case c : {Case{0.0, 46875, 4687}, Case{0.0, 23437, 99}, Case{25.0, 46875, 0}}) {
        SCOPED_TRACE(testing::Message() << c.ppm << " ppm, " << c.periodCounts << " counts");
        BoardSim_SetOscillatorPpm(c.ppm);
        const double countSec = 1.0 / (46875000.0 * (1.0 + c.ppm * 1e-6));  // true seconds of a count
        const uint64_t inc = (uint64_t{1} << 51) / c.periodCounts;
        const double period = static_cast<double>(uint64_t{1} << 51) / static_cast<double>(inc);  // counts
        // Output 0 pulses high; output 1 (pulses low, a 10 ms period) is switched off.
        const uint64_t inc1 = (uint64_t{1} << 51) / 468750;
        wr(0, 0x8000, 0);
        wr(0, 0x8098, static_cast<uint32_t>(inc1));
        wr(0, 0x809C, static_cast<uint32_t>(inc1 >> 32) | 0x80000000u);
        wr(0, 0x80A4, 0x80000000u | 1000);
        wr(0, 0x8000, 1u << 12);
        wr(0, 0x8000, 0);
        wr(0, 0x8098, static_cast<uint32_t>(inc));
        wr(0, 0x809C, static_cast<uint32_t>(inc >> 32));
        wr(0, 0x80A0, 0x1 | 0x8);  // output 0 pulses high; output 1 off
        wr(0, 0x80A4, c.width);
        wr(0, 0x1FC6C, (1u << 5) | (1u << 1));
        wr(0, 0x8000, 1u << 12);
        set(0x805C, 1, 8);  // PPS reset: both accumulators restart on the reset edge
        BoardSim_TakePpsEdges();
        w0.clear();
        w1.clear();
        clockAdvanceUs(1100000);
        const std::vector<SimPpsEdge> pps = BoardSim_TakePpsEdges();
        ASSERT_GE(pps.size(), 1u);
        const GnssTime reset = pps[0].gps;
        // Output 0: rising on the reset edge, then every period; high for width + 1 counts.
        std::vector<GnssTime> rises;
        for (size_t i = 0; i < w0.size(); i++) {
            if (Span(reset, w0[i].gps) < -1e-9) continue;
            if (w0[i].level == 1) {
                rises.push_back(w0[i].gps);
                if (i + 1 < w0.size()) {
                    EXPECT_EQ(w0[i + 1].level, 0);
                    EXPECT_NEAR(Span(w0[i].gps, w0[i + 1].gps), (c.width + 1) * countSec, 1e-9);
                }
            }
        }
        ASSERT_GT(rises.size(), 100u);
        EXPECT_NEAR(Span(reset, rises[0]), 0.0, 1e-9) << "a rising edge on the reset edge";
        for (size_t k = 1; k < rises.size(); k++)
            ASSERT_NEAR(Span(rises[0], rises[k]), std::floor(k * period + 1e-9) * countSec, 1.1 * countSec)
                << k;
        EXPECT_NEAR(Span(rises.front(), rises.back()) / (rises.size() - 1), period * countSec, 1e-11);
        // Output 1 is off: its idle level (high, it pulses low) and no transitions.
        EXPECT_TRUE(w1.empty());
        EXPECT_EQ(BoardSim_EventOutputLevel(0, 1), 1);
        // Without its direction bit an output drives nothing: level 0, no transitions.
        wr(0, 0x1FC6C, 1u << 1);
        w0.clear();
        clockAdvanceUs(20000);
        EXPECT_TRUE(w0.empty());
        EXPECT_EQ(BoardSim_EventOutputLevel(0, 0), 0);
        // Output 1 switched on: it pulses low, 10 ms apart, low for 1,001 counts.
        wr(0, 0x8000, 0);
        wr(0, 0x80A0, 0x1);
        wr(0, 0x8000, 1u << 12);
        w1.clear();
        clockAdvanceUs(50000);
        ASSERT_GE(w1.size(), 8u);
        for (size_t i = 0; i + 1 < w1.size(); i++) {
            if (w1[i].level != 0) continue;
            EXPECT_EQ(w1[i + 1].level, 1);
            EXPECT_NEAR(Span(w1[i].gps, w1[i + 1].gps), 1001 * countSec, 1e-9);
            if (i + 2 < w1.size()) {
                EXPECT_NEAR(Span(w1[i].gps, w1[i + 2].gps), 468750 * countSec, 2 * countSec);
            }
        }
        wr(0, 0x1FC6C, 0);
    }
    BoardSim_SetEventOutputWire(0, 0, nullptr);
    BoardSim_SetEventOutputWire(0, 1, nullptr);
    BoardSim_SetOscillatorPpm(0);
}

// Ten years at once (manual time given back to the wall clock) with a PPS reset
// still pending: the reset edge is taken, the edges in between are skipped, and the
// timer goes on once a second.
TEST_F(SimTimingTest, AFarJumpWithAResetPendingSkipsTheEdgesBetween) {
    set(0x805C, 1, 8);  // the reset edge: the next whole TIC second, half a second away
    const auto start = std::chrono::steady_clock::now();
    clockAdvanceUs(int64_t{315360000} * 1000000);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 5.0);
    BoardSim_TakePpsEdges();
    clockAdvanceUs(2000000);
    const std::vector<SimPpsEdge> e = BoardSim_TakePpsEdges();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NEAR(Span(e[0].gps, e[1].gps), 1.0, 1e-9);
}
