// The stand-in's single-point solving step: record layout of a solved epoch, a failed epoch and an
// empty one, on the generated GPS epoch (tests/gnss/data/pntpos).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gnss/gtime.h"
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

}  // namespace
