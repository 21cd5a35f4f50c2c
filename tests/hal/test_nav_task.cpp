// Navigation hand-over: channel 6 items, the signals to MainApp (48) and to the
// output task (49), and tNAV from data queue 1003 to the hand-over.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/receive/nav_task.h"
#include "ipc/kxipc.h"
#include "module_fixture.h"
#include "platform/public_task.h"
#include "runtime/trace.h"

using namespace module_test;

namespace {

using Sig = std::pair<int, int>;  // signal, value

// Drains the queued signals without waiting: the zero timeout makes sigtimedwait fail once nothing
// is pending, which ends the loop. Both signals must stay blocked in the process, or they would be
// delivered instead of queued. Of several pending real-time signals the lowest number comes first,
// so a 48 is listed before a 49 even if it was sent later; values of one signal keep their sending
// order.
std::vector<Sig> TakeSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, 48);
    sigaddset(&set, 49);
    std::vector<Sig> out;
    timespec zero{0, 0};
    siginfo_t info{};
    int s;
    while ((s = sigtimedwait(&set, &info, &zero)) > 0) out.emplace_back(s, info.si_value.sival_int);
    return out;
}

// Second 266400 of the week. The ephemeris ages in these tests are offsets from this epoch.
const GnssTime kNow = gpst2time(2448, 3 * 86400.0 + 7200.0);

// Calls ProcRcv_UpdateNav directly, with this process registered as both signal receivers, so a
// test can read back what was stored in the channel and who was told.
class NavHandOver : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_EQ(KXIPC_Init(1), 0);
        ASSERT_EQ(ProcSHM_Init(1), 0);
        hal_ = ModuleState(ProcHal_Init());
        ASSERT_NE(hal_, nullptr);
        hal_->epochTime = kNow;
        publicTaskAnnounce("/tMainApp");
        // Both receivers are this process, so TakeSignals sees what either task would get.
        ProcSHM_SetPid(48, getpid());
        ProcSHM_SetPid(49, getpid());
        eph_.assign(kMaxSat, Ephemeris{});
        geph_.assign(kNSatGlo, GloEphemeris{});
        // The clearing must come before the pointers are set. They point into the vectors, which
        // therefore must not be resized afterwards.
        std::memset(&nav_, 0, sizeof nav_);
        nav_.eph = eph_.data();
        nav_.n = nav_.nmax = kMaxSat;
        nav_.geph = geph_.data();
        nav_.ng = nav_.ngmax = kNSatGlo;
        tracelevel(0);
        // Discards whatever the set-up itself queued, since the tests compare complete signal
        // lists.
        TakeSignals();
    }
    // Runs even when an assertion in SetUp failed, hence the check of hal_. Signals still pending
    // would otherwise reach the next test in the same process.
    void TearDown() override {
        TakeSignals();
        publicTaskWithdraw("/tMainApp");
        ProcSHM_SetPid(48, 0);
        ProcSHM_SetPid(49, 0);
        if (hal_) ProcHal_DeInit(hal_);
        KXIPC_DeInit();
        RootFixture::TearDown();
    }
    // Satellite numbers start at 1, the array at 0. The slot is reset on each call, so a reference
    // from an earlier call for the same satellite then shows the new set. Callers change iode
    // afterwards to tell the sets apart.
    Ephemeris& Eph(int sat, double toeOffset) {
        Ephemeris& e = eph_[sat - 1];
        clearEphemeris(&e);
        e.sat = static_cast<int16_t>(sat);
        e.iode = 40;
        e.toe = timeadd(kNow, toeOffset);
        return e;
    }
    Ephemeris Channel(int sat) {
        Ephemeris e{};
        EXPECT_EQ(ProcSHM_Pop_Msg(SHM_CH_NAV, sat, &e, sizeof e), 1);
        return e;
    }
    // Index 0 holds the shared ionosphere/UTC record, while ephemerides are read by satellite or
    // slot number.
    IonUtcRecord Record() {
        IonUtcRecord r{};
        EXPECT_EQ(ProcSHM_Pop_Msg(SHM_CH_NAV, 0, &r, sizeof r), 1);
        return r;
    }
    HalModuleState* hal_ = nullptr;
    NavData nav_;
    std::vector<Ephemeris> eph_;
    std::vector<GloEphemeris> geph_;
};

TEST_F(NavHandOver, BasebandEphemerisReachesChannelSixAndBothTasks) {
    const int sat = satno(SYS_GPS, 7);
    Eph(sat, 600.0);
    ProcRcv_UpdateNav(hal_, &nav_, sat, 2, 0);
    EXPECT_EQ(Channel(sat).iode, 40);
    // The value carries the satellite: number 7 gives 107 for MainApp and 1107 for the output
    // task.
    EXPECT_EQ((TakeSignals()), (std::vector<Sig>{{48, 100 + sat}, {49, 1100 + sat}}));
    EXPECT_EQ(hal_->navPendingCount, 1);
    EXPECT_EQ(timediff(hal_->navPendingTime, kNow), 0.0);
    // Other results hand nothing over.
    for (int r : {0, -1, 4, 102, 104}) ProcRcv_UpdateNav(hal_, &nav_, sat, r, 0);
    EXPECT_TRUE(TakeSignals().empty());
    EXPECT_EQ(hal_->navPendingCount, 1);
}

// The last argument is 1 for RTCM and 0 for the baseband. With toe + 1800 in the channel, + 600 is
// refused and + 3600 accepted. Then - 7300 is accepted although it is older still, because it lies
// more than 7200 s from the epoch and the comparison is skipped.
TEST_F(NavHandOver, RtcmEphemerisOnlyWhenNotOlderThanTheChannels) {
    const int sat = satno(SYS_GPS, 5);
    Ephemeris& held = Eph(sat, 1800.0);
    held.iode = 1;
    ProcRcv_UpdateNav(hal_, &nav_, sat, 2, 0);  // the channel now holds toe + 1800
    TakeSignals();
    Eph(sat, 600.0).iode = 2;  // older than the channel's: kept out
    ProcRcv_UpdateNav(hal_, &nav_, sat, 2, 1);
    EXPECT_EQ(Channel(sat).iode, 1);
    EXPECT_TRUE(TakeSignals().empty());
    Eph(sat, 3600.0).iode = 3;  // newer: written, MainApp told, the output task not
    ProcRcv_UpdateNav(hal_, &nav_, sat, 2, 1);
    EXPECT_EQ(Channel(sat).iode, 3);
    EXPECT_EQ((TakeSignals()), (std::vector<Sig>{{48, 105}}));
    EXPECT_EQ(hal_->navPendingCount, 1) << "RTCM sets are not counted";
    // Beyond two hours of the epoch the channel's record is not asked.
    Eph(sat, -7300.0).iode = 4;
    ProcRcv_UpdateNav(hal_, &nav_, sat, 2, 1);
    EXPECT_EQ(Channel(sat).iode, 4);
}

TEST_F(NavHandOver, BeiDouEphemerisCarriesItsUtcSet) {
    const int sat = satno(SYS_CMP, 21);
    Eph(sat, 0.0);
    nav_.ionUtc.utcBds.utcBias = 1.5e-9;
    nav_.ionUtc.ionBds[0] = 7.0;
    ProcRcv_UpdateNav(hal_, &nav_, sat, 2, 0);
    // MainApp gets a second signal, 299, for the UTC set; the output task gets no matching 1299.
    EXPECT_EQ((TakeSignals()), (std::vector<Sig>{{48, 100 + sat}, {48, 299}, {49, 1100 + sat}}));
    const IonUtcRecord r = Record();
    EXPECT_EQ(r.utcBds.utcBias, 1.5e-9);  // offset 256
    EXPECT_EQ(r.ionBds[0], 0.0) << "only the UTC set goes with an ephemeris";
}

TEST_F(NavHandOver, IonosphereAndUtcBySystem) {
    nav_.ionUtc.ionGps[0] = 1.1e-8;
    nav_.ionUtc.utcGps.utcBias = 2e-9;
    nav_.ionUtc.ionQzs[1] = 3.3e-8;
    nav_.ionUtc.utcQzs.utcBias = 4e-9;
    nav_.ionUtc.ionBds[2] = 5.5;
    nav_.ionUtc.utcBds.utcBias = 6e-9;
    ProcRcv_UpdateNav(hal_, &nav_, satno(SYS_GPS, 1), 9, 0);
    EXPECT_EQ((TakeSignals()), (std::vector<Sig>{{48, 299}, {49, 1299}}));
    IonUtcRecord r = Record();
    EXPECT_EQ(r.ionGps[0], 1.1e-8);     // 448
    EXPECT_EQ(r.utcGps.utcBias, 2e-9);  // 0
    EXPECT_EQ(r.utcQzs.utcBias, 0.0);
    ProcRcv_UpdateNav(hal_, &nav_, satno(SYS_QZS, 193), 9, 0);
    r = Record();
    EXPECT_EQ(r.ionQzs[1], 3.3e-8);     // 544
    EXPECT_EQ(r.utcQzs.utcBias, 4e-9);  // 192
    ProcRcv_UpdateNav(hal_, &nav_, satno(SYS_CMP, 1), 9, 0);
    r = Record();
    EXPECT_EQ(r.utcBds.utcBias, 6e-9);  // 256
    EXPECT_EQ(r.ionBds[2], 0.0);
    // Removes the signals of the QZSS and BeiDou calls, so that the empty list below speaks for
    // Galileo alone.
    TakeSignals();
    // Galileo without a leap-second change: nothing written, nothing signalled.
    nav_.ionUtc.ionGps[0] = 9.0;
    ProcRcv_UpdateNav(hal_, &nav_, satno(SYS_GAL, 1), 9, 0);
    EXPECT_TRUE(TakeSignals().empty());
}

TEST_F(NavHandOver, WithoutMainAppOnlyTheOutputTaskIsTold) {
    // Process id 0 means that nobody is registered for signal 48.
    ProcSHM_SetPid(48, 0);
    const int sat = satno(SYS_GAL, 11);
    Eph(sat, 0.0);
    ProcRcv_UpdateNav(hal_, &nav_, sat, 2, 0);
    EXPECT_EQ((TakeSignals()), (std::vector<Sig>{{49, 1100 + sat}}));
    // An ionosphere/UTC record the channel did not take is signalled to no one.
    ProcRcv_UpdateNav(hal_, &nav_, satno(SYS_GPS, 1), 9, 0);
    EXPECT_TRUE(TakeSignals().empty());
}

// The channel is indexed by the slot, 5, but both signals carry the satellite number. The array
// entry is slot - 1.
TEST_F(NavHandOver, GlonassEphemerisByItsSlot) {
    GloEphemeris& g = geph_[4];
    clearGloEphemeris(&g);
    g.sat = static_cast<int16_t>(satno(SYS_GLO, 5));
    g.slot = 5;
    g.iode = 33;
    g.toe = kNow;
    ProcRcv_UpdateNav(hal_, &nav_, g.sat, 2, 0);
    GloEphemeris got{};
    ASSERT_EQ(ProcSHM_Pop_Msg(SHM_CH_NAV, 5, &got, sizeof got), 1);
    EXPECT_EQ(got.iode, 33);
    EXPECT_EQ((TakeSignals()), (std::vector<Sig>{{48, 100 + g.sat}, {49, 1100 + g.sat}}));
}

}  // namespace

// ---- tNAV: data queue 1003 to the hand-over ----

#include <atomic>
#include <chrono>
#include <thread>

#include "../rcv/nav_msg_util.h"
#include "hal/base/data_queue.h"
#include "rcv/raw_state.h"
#include "runtime/os_wrap.h"
#include "sim/board_bus.h"
#include "source/baseband_protocol.h"
#include "source/bus_access.h"
#include "stream/stream.h"

namespace {

// Adds an open baseband stream on the simulated bus and runs ProcRcv_NAV_Thread in a thread of its
// own.
class NavTask : public NavHandOver {
  protected:
    void SetUp() override {
        NavHandOver::SetUp();
        BoardSim_BusReset();
        for (Stream& s : hal_->streams) Str_Init(&s);
        hal_->board->config = &hal_->config;
        hal_->board->streams = hal_->streams;
        Source_SetRcvState(hal_->board);
        ASSERT_EQ(Str_Open(&hal_->streams[0], STR_FPGA, STR_MODE_R | STR_MODE_W, "/spiflash1"), 1);
        hal_->streams[0].state = 1;
        obj_ = static_cast<FpgaObject*>(hal_->streams[0].object);
        ASSERT_NE(obj_, nullptr);
        // Must be set before Start, as Stop ends the task by clearing it.
        hal_->runFlag = 1;
    }
    void TearDown() override {
        // The task has to be joined before the streams and the module state it uses go away.
        Stop();
        for (Stream& s : hal_->streams) Str_Close(&s);
        Source_SetRcvState(nullptr);
        NavHandOver::TearDown();
    }
    void Start() {
        task_ = std::thread([this] { result_ = ProcRcv_NAV_Thread(hal_); });
    }
    // The flag is cleared before the semaphore is given, so a waiting task wakes up and finds it
    // 0. In the other order it could go back to waiting and the join would hang. A second call
    // does nothing, so a test may stop early and TearDown still call it.
    void Stop() {
        if (!task_.joinable()) return;
        __atomic_store_n(&hal_->runFlag, 0, __ATOMIC_SEQ_CST);
        GiveSemB(hal_->semNav);
        task_.join();
    }
    FpgaObject* obj_ = nullptr;
    std::thread task_;
    // Stays -1 until the task returns, so a 0 proves that it ended normally.
    std::atomic<int> result_{-1};
};

TEST_F(NavTask, GpsSetFromTheQueueReachesChannelSixAndTheSlaveDecoder) {
    using namespace navmsg_test;
    Nav n;
    const Ephemeris& e = FirstOf(n.nav, SYS_GPS);
    int prn = 0;
    satsys(e.sat, &prn);
    int w = 0;
    // Counts 6 s subframes, rounded down to the start of a 30 s frame: a ttr 7230 s into the week
    // gives 5 * 241 + 1 = 1206. The call also fills w, which the receiver time below needs.
    const int tow1 = 5 * static_cast<int>(time2gpst(e.ttr, &w) / 30.0) + 1;
    const auto sub = Frames(KeplerLine(e, tow1));
    ASSERT_EQ(sub.size(), 3u);
    auto* master = static_cast<RawState*>(obj_->masterRaw);
    auto* slave = static_cast<RawState*>(obj_->slaveRaw);
    master->flag = 2;
    master->time = gpst2time(w, 6.0 * (tow1 + 2));
    // Times are set before Start, so the task cannot read them half prepared.
    hal_->epochTime = master->time;
    Start();
    for (const auto& s : sub) {
        NavMessage m = Message("lnav", s, prn);
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueBbNavId, &m, sizeof m), 1);
    }
    // One give covers the three queued subframes, which together make up one ephemeris.
    GiveSemB(hal_->semNav);
    std::vector<Sig> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The task runs concurrently, so signals are polled until both have come or five seconds have
    // passed.
    while (got.size() < 2 && std::chrono::steady_clock::now() < end) {
        for (const Sig& s : TakeSignals()) got.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, (std::vector<Sig>{{48, 100 + e.sat}, {49, 1100 + e.sat}}));
    // Joining first makes it safe to read the result and the decoder states that the task writes.
    Stop();
    EXPECT_EQ(result_.load(), 0);
    const Ephemeris ch = Channel(e.sat);
    EXPECT_EQ(ch.sat, e.sat);
    EXPECT_EQ(ch.iode, e.iode);
    EXPECT_EQ(ch.semiMajorAxis, e.semiMajorAxis);
    // Byte for byte, padding included: the slave decoder must hold the same record as the master.
    EXPECT_EQ(std::memcmp(&slave->nav.eph[e.sat - 1], &master->nav.eph[e.sat - 1], sizeof(Ephemeris)), 0);
    EXPECT_EQ(hal_->navPendingCount, 1);
}

TEST_F(NavTask, WithoutBasebandStreamTheTaskEndsAtOnce) {
    // The run flag is still 1, so the return comes from the closed stream state. The call is made
    // in the test's own thread and would block here if the task entered its loop.
    hal_->streams[0].state = 0;
    EXPECT_EQ(ProcRcv_NAV_Thread(hal_), 0);
}

}  // namespace
