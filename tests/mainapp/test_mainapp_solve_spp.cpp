// The stand-in's single-point solving step: record layout of a solved epoch, a failed epoch and an
// empty one, and an epoch between whole seconds on the position grid, on the generated GPS epoch
// (tests/gnss/data/pntpos).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/models.h"
#include "gnss/orbit.h"
#include "ipc/kxipc.h"
#include "mainapp/mainapp_solve_spp.h"
#include "../gnss/pntpos_test_util.h"

namespace {

template <typename T>
T at(const std::vector<uint8_t>& b, size_t off) {
    T v;
    std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}

class SolveSpp : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(loadNavBlock(pntposData("nav.bin"), nav.nav));
        epoch = readFile(pntposData("gps9_0.epoch"));
        ASSERT_EQ(epoch.size(), static_cast<size_t>(SHM_OBS_SIZE));
        truth = loadTruth(pntposData("gps9_0.txt"));
        st = new MainAppSpp;
        MainAppSpp_Init(st, 0, 15.0);
    }
    void TearDown() override {
        MainAppSpp_Free(st);
        delete st;
    }
    Nav nav;
    std::vector<uint8_t> epoch, rec = std::vector<uint8_t>(SHM_RTK_SIZE, 0xAA);
    std::map<std::string, std::vector<double>> truth;
    MainAppSpp* st = nullptr;
};

TEST_F(SolveSpp, SolvedEpochLayout) {
    // one slave-antenna observation after the nine master ones
    std::vector<uint8_t> e = epoch;
    ObsData slave;
    std::memcpy(&slave, e.data() + 80, sizeof slave);
    slave.receiver = 2;
    std::memcpy(e.data() + 80 + 9 * 136, &slave, sizeof slave);
    const int32_t ten = 10;
    std::memcpy(e.data() + 4, &ten, 4);

    ASSERT_EQ(MainAppSpp_Solve(st, nav.nav, e.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 1) << st->msg;
    for (size_t block : {0u, 1488u}) {
        for (int k = 0; k < 3; k++) EXPECT_NEAR(at<double>(rec, block + 16 + 8 * k), truth["pos"][k], 1e-3);
        EXPECT_EQ(rec[block + 234], 5);
        EXPECT_EQ(rec[block + 233], 0);
        EXPECT_EQ(rec[block + 235], 9);
    }
    EXPECT_EQ(at<double>(rec, 2232), truth["sow"][0]);
    for (double s : truth["sats"]) {
        const int sat = static_cast<int>(s);
        EXPECT_EQ(rec[1904 + sat - 1], 1) << sat;
        EXPECT_EQ(rec[2240 + 56 * (sat - 1) + 1], 1) << sat;  // used
        EXPECT_EQ(rec[2240 + 56 * (sat - 1)], SYS_GPS) << sat;
        EXPECT_GT(at<double>(rec, 2240 + 56 * (sat - 1) + 16), 0.2) << sat;  // elevation
    }
    EXPECT_EQ(at<int32_t>(rec, 39440), 9);
    EXPECT_EQ(at<int32_t>(rec, 39444), 1);
    EXPECT_EQ(at<int32_t>(rec, 39448), 0);
    EXPECT_EQ(std::memcmp(rec.data() + 13328, e.data() + 80, 10 * 136), 0);
    EXPECT_EQ(rec[13328 + 9 * 136 + 17], 2);
    EXPECT_EQ(rec[688], 0);  // base position and the rest stay zero
    EXPECT_EQ(rec[13328 + 10 * 136], 0);
}

TEST_F(SolveSpp, FailedAndEmptyEpochs) {
    ASSERT_EQ(MainAppSpp_Solve(st, nav.nav, epoch.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 1);
    const Solution solved = st->rtk.sol[0];
    // half a second later: refused, code 8; the control keeps its solution
    std::vector<uint8_t> e = epoch;
    for (int i = 0; i < 9; i++) {
        double frac = 0.5;
        std::memcpy(e.data() + 80 + 136 * i + 8, &frac, 8);
    }
    EXPECT_EQ(MainAppSpp_Solve(st, nav.nav, e.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 0);
    EXPECT_EQ(rec[234], 0);
    EXPECT_EQ(rec[233], 8);
    EXPECT_EQ(rec[1488 + 233], 8);
    EXPECT_EQ(std::memcmp(rec.data(), e.data() + 80, 16), 0);
    EXPECT_EQ(at<double>(rec, 16), 0.0);
    EXPECT_EQ(std::memcmp(&st->rtk.sol[0], &solved, sizeof solved), 0);
    // an empty epoch: its time, status 0, code 1
    const int32_t zero = 0;
    std::memcpy(e.data() + 4, &zero, 4);
    EXPECT_EQ(MainAppSpp_Solve(st, nav.nav, e.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 0);
    EXPECT_EQ(rec[234], 0);
    EXPECT_EQ(rec[233], 1);
    EXPECT_EQ(at<int32_t>(rec, 39440), 0);
    // wrong sizes
    EXPECT_EQ(MainAppSpp_Solve(st, nav.nav, e.data(), 100, rec.data(), SHM_RTK_SIZE), -1);
    EXPECT_EQ(MainAppSpp_Solve(st, nav.nav, e.data(), SHM_OBS_SIZE, rec.data(), 100), -1);
    // a count beyond 128 is clamped
    const int32_t big = 100000;
    std::memcpy(e.data() + 4, &big, 4);
    EXPECT_GE(MainAppSpp_Solve(st, nav.nav, e.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 0);
    EXPECT_LE(at<int32_t>(rec, 39440) + at<int32_t>(rec, 39444), 128);
}

// The generated epoch dt seconds later: each pseudorange moved by the change of its geometric
// range and satellite clock at the truth position.
std::vector<uint8_t> Later(const std::vector<uint8_t>& epoch, const NavData* nav, const double* rr,
                           double dt) {
    std::vector<uint8_t> e = epoch;
    int32_t n = 0;
    std::memcpy(&n, e.data() + 4, 4);
    std::vector<ObsData> o(static_cast<size_t>(n));
    std::memcpy(o.data(), e.data() + 80, sizeof(ObsData) * o.size());
    std::vector<ObsData> o1 = o;
    for (ObsData& d : o1) d.time = timeadd(d.time, dt);
    std::vector<double> rs0(6 * n), dts0(2 * n), rs1(6 * n), dts1(2 * n), var(n);
    std::vector<int> svh(n);
    satposs(o[0].time, o.data(), n, nav, 0, rs0.data(), dts0.data(), var.data(), svh.data(), nullptr);
    satposs(o1[0].time, o1.data(), n, nav, 0, rs1.data(), dts1.data(), var.data(), svh.data(), nullptr);
    for (int i = 0; i < n; i++) {
        double u[3];
        const double d = geodist(&rs1[6 * i], rr, u) - geodist(&rs0[6 * i], rr, u) -
                         299792458.0 * (dts1[2 * i] - dts0[2 * i]);
        for (double& p : o1[i].range)
            if (p != 0.0) p += d;
    }
    std::memcpy(e.data() + 80, o1.data(), sizeof(ObsData) * o1.size());
    return e;
}

// With a position interval of 0.5 s, the epoch half a second after a whole-second fix (which the
// single-point positioning refuses) is fixed from that fix's satellites; an epoch off the grid,
// and any epoch between whole seconds at the default interval, is refused with code 8.
TEST_F(SolveSpp, EpochsBetweenWholeSecondsOnThePositionGrid) {
    const double* rr = truth["pos"].data();
    const std::vector<uint8_t> half = Later(epoch, nav.nav, rr, 0.5),
                               quarter = Later(epoch, nav.nav, rr, 0.25);
    st->posInterval = 0.5;
    ASSERT_EQ(MainAppSpp_Solve(st, nav.nav, epoch.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 1);
    const Solution whole = st->rtk.sol[0];
    ASSERT_EQ(MainAppSpp_Solve(st, nav.nav, half.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 1);
    for (size_t block : {0u, 1488u}) {
        for (int k = 0; k < 3; k++) EXPECT_NEAR(at<double>(rec, block + 16 + 8 * k), rr[k], 0.01) << k;
        EXPECT_EQ(rec[block + 234], 5);
        EXPECT_EQ(rec[block + 233], 0);
        EXPECT_EQ(rec[block + 235], 9);
    }
    EXPECT_NEAR(at<double>(rec, 2232), truth["sow"][0] + 0.5, 1e-9);
    for (double s : truth["sats"]) EXPECT_EQ(rec[1904 + static_cast<int>(s) - 1], 1) << s;
    EXPECT_EQ(at<int32_t>(rec, 39440), 9);
    EXPECT_EQ(std::memcmp(&st->rtk.sol[0], &whole, sizeof whole), 0)
        << "the whole-second fix stays the start";
    // A satellite 400 m off (an ephemeris changed since the whole second) is left out.
    std::vector<uint8_t> off = half;
    double range;
    std::memcpy(&range, off.data() + 80 + 3 * 136 + offsetof(ObsData, range), sizeof range);
    range += 400.0;
    std::memcpy(off.data() + 80 + 3 * 136 + offsetof(ObsData, range), &range, sizeof range);
    ASSERT_EQ(MainAppSpp_Solve(st, nav.nav, off.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 1);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(at<double>(rec, 16 + 8 * k), rr[k], 0.01) << k;
    EXPECT_EQ(rec[235], 8);
    for (double interval : {0.5, 1.0}) {
        st->posInterval = interval;
        const std::vector<uint8_t>& e = interval == 0.5 ? quarter : half;
        EXPECT_EQ(MainAppSpp_Solve(st, nav.nav, e.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 0)
            << interval;
        EXPECT_EQ(rec[234], 0);
        EXPECT_EQ(rec[233], 8);
        EXPECT_EQ(at<double>(rec, 16), 0.0);
    }
}

// A whole-second epoch lost on the way (or not solved) leaves the second after it with the fix
// before: its epochs between whole seconds still get theirs; a second one lost leaves none.
TEST_F(SolveSpp, EpochsBetweenWholeSecondsAfterALostWholeSecond) {
    const double* rr = truth["pos"].data();
    st->posInterval = 0.1;
    ASSERT_EQ(MainAppSpp_Solve(st, nav.nav, epoch.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), 1);
    const struct {
        double later;
        int solved;
    } cases[] = {{1.1, 1}, {1.5, 1}, {1.9, 1}, {2.1, 0}, {2.5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        const std::vector<uint8_t> e = Later(epoch, nav.nav, rr, c.later);
        EXPECT_EQ(MainAppSpp_Solve(st, nav.nav, e.data(), SHM_OBS_SIZE, rec.data(), SHM_RTK_SIZE), c.solved);
        EXPECT_EQ(rec[234], c.solved ? 5 : 0);
        if (c.solved) {
            for (int k = 0; k < 3; k++) EXPECT_NEAR(at<double>(rec, 16 + 8 * k), rr[k], 0.01) << k;
        }
    }
}

}  // namespace
