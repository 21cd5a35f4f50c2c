// The packing side: the solution step, the dispatch of wake-up values, the header
// facts and the position packagers with their best-position record.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gnss/coord.h"
#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/pack.h"
#include "hal/output/send.h"
#include "gnss/rtcm.h"
#include "gnss/satno.h"
#include "ipc/kxipc.h"
#include "dispatch_fixture.h"
#include "../ptl/novatel_oracle.h"
#include "../gnss/proj_oracle.h"
#include "ptl/command_tables.h"
#include "ptl/nav_logs.h"
#include "ptl/sensor_records.h"
#include "runtime/trace.h"
#include "time_from_road.h"

using namespace module_test;

namespace {

// The GPS week that Record, both Eph helpers and the expected header values share. Cases at the
// week boundary are built from kWeek + 1, so a change here carries through those, but the almanac
// text check has 2300 written out.
constexpr int kWeek = 2300;
// Speed of light in m/s. The clock bias dtr[0] of a solution is a length in metres, so half a
// second of bias is written as 0.5 * kLight.
constexpr double kLight = 299792458.0;

// Answers whether a row is subscribed, from g_subs instead of the real list. Port 24 matches a
// subscription on any port. The first match in list order wins and is copied to out, which may be
// null when just the yes or no is wanted.
int Enabled(int port, int logIndex, int, LogSubscription* out) {
    for (const LogSubscription& s : g_subs) {
        if ((port == 24 || s.port == port) && s.logIndex == logIndex) {
            if (out) *out = s;
            return 1;
        }
    }
    return 0;
}

// What the test packager of row 104 saw.
struct Seen {
    // The record keeps the last call's values, and the fixture does not clear it between tests, so
    // read it straight after the Step that should have filled it. The quality starts at -1, which
    // no solution here uses, to tell "not called yet" from quality 0.
    int calls = 0;
    int quality = -1;
    double sow = 0;
    LogHeaderInfo hd{};
};
Seen g_seen;

// Takes the place of the real packager of row 104. It copies the solution and header as they stand
// after the step has adjusted them, which is how tests see the corrected time and quality. It
// reports one byte of output, so the number of bytes on the port equals the number of solutions
// packed.
int SeeingPackager(const SolutionRecord* sol, const LogSubscription*, uint8_t* out, LogHeaderInfo* hd) {
    ++g_seen.calls;
    g_seen.quality = sol->pos.sol.stat;
    g_seen.sow = time2gpst(sol->pos.sol.time, nullptr);
    g_seen.hd = *hd;
    out[0] = 'x';
    return 1;
}

// A solution record at a time of week with a quality and an ECEF position.
std::unique_ptr<SolutionRecord> Record(double tow, int quality, const double* rr = nullptr) {
    // Each byte not set below is zero, so a test states just what differs. The defaults keep side
    // effects away: 20 master observations stay above the limit of 15 below which the no-solution
    // count restarts, and a PDOP of 1.5 is good enough for the base position check. Without rr the
    // position stays at the Earth's centre.
    auto r = std::make_unique<SolutionRecord>();
    std::memset(r.get(), 0, sizeof *r);
    r->tow = tow;
    r->pos.sol.time = gpst2time(kWeek, tow);
    r->pos.sol.stat = static_cast<uint8_t>(quality);
    r->pos.sol.dop[1] = 1.5;
    r->nMaster = 20;
    if (rr) std::memcpy(r->pos.sol.rr, rr, 3 * sizeof(double));
    return r;
}

class Pack : public HalFixture {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        for (Stream& s : hal_->streams) Str_Init(&s);
        hal_->config.obsInterval = 1.0;
        hal_->config.rtkMode = 0;
        ASSERT_NO_FATAL_FAILURE(TimeFromRoad());
        hal_->firmwareNumber = 100;
        g_subs.clear();
        ProcOutCtl_SetStandIn(NextDue, Enabled);
        ProcPackDist_SetEpochInsOutput(nullptr);
        tracelevel(1);
    }
    // Row 104 gets its real packager back whether or not the test replaced it, since the
    // registration outlives the test. The streams are closed before the base fixture's teardown
    // because the loop still uses hal_.
    void TearDown() override {
        ProcOutCtl_SetStandIn(nullptr, nullptr);
        ProcPackDist_SetPackager(104, PtlNovatelPackage_BESTPOS);
        for (Stream& s : hal_->streams) Str_Close(&s);
        HalFixture::TearDown();
    }
    // A memory port in slot `slot` (port id slot + 1) with an output mode.
    void Port(int slot, int txMode) {
        ASSERT_EQ(Str_Open(&hal_->streams[slot], STR_MEMBUF, 3, "m::1000"), 1);
        hal_->streams[slot].portId = slot + 1;
        hal_->streams[slot].txMode = txMode;
    }
    // Drains the port's send buffer in pieces of up to 8192 bytes. Each call returns what was sent
    // since the previous one, so a second call without a new epoch gives an empty string; tests
    // also call it just to throw away leftovers.
    std::string Out(int slot) {
        std::string out;
        char buf[8192];
        int n;
        while ((n = Str_GetSendData(&hal_->streams[slot], buf, sizeof buf)) > 0) out.append(buf, n);
        return out;
    }
    // Adds a periodic subscription (trigger 2). Tests that need ONCHANGED (1) or ONCE (4)
    // overwrite the trigger of g_subs.back() afterwards. The port is the port id, one more than
    // the stream slot: 17 for slot 16. Format 1 gives the text logs and 2 the binary ones.
    void Subscribe(int port, int logIndex, int format) {
        LogSubscription s{};
        s.active = 1;
        s.port = static_cast<uint16_t>(port);
        s.logIndex = static_cast<uint16_t>(logIndex);
        s.format = static_cast<uint8_t>(format);
        s.trigger = 2;
        g_subs.push_back(s);
    }
    // One call is one epoch: the record is put in the shared channel and the solution step is run
    // over it in the same thread, so its output can be read as soon as this returns. The push has
    // to come first, as the step reports an error when the channel is empty.
    void Step(const SolutionRecord& rec) {
        // Stored even while no MainApp is registered (then the push reports 0).
        ProcSHM_Push_Msg(SHM_CH_RTK, 0, &rec, sizeof rec);
        ProcPackDist_App(hal_, 5);
    }
};

TEST_F(Pack, OutputFixDelayHoldsBackOnlyTheFirstFixes) {
    Port(16, kTxNovatel);
    Subscribe(17, 104, 1);
    ProcPackDist_SetPackager(104, SeeingPackager);
    hal_->fixDelay = 10;
    std::vector<int> seen;
    for (int i = 0; i < 14; ++i) {
        Step(*Record(100 + i, 1));
        seen.push_back(g_seen.quality);
    }
    // With a delay of 10 s and one epoch a second, the fixes at 100 to 110 s go out as quality 2,
    // which makes eleven, and the one at 111 s is the first to go out as 1.
    EXPECT_EQ(seen, (std::vector<int>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1}));
    Step(*Record(114, 5));
    Step(*Record(120, 1));  // a gap of 6 s adds 1 s; the accumulator is never reset
    EXPECT_EQ(g_seen.quality, 1);
    EXPECT_NEAR(hal_->fixDelayAcc, 14.001, 1e-9);
    EXPECT_EQ(Out(16).size(), 16u);  // one byte per solution from the test packager
}

TEST_F(Pack, SolutionTimeAlignmentIdleAndHeaderFacts) {
    Port(16, kTxNovatel);
    Subscribe(17, 104, 1);
    ProcPackDist_SetPackager(104, SeeingPackager);
    hal_->config.obsInterval = 0.2;
    // 100.25 s is not on the 0.2 s grid: 100.25 / 0.2 is 501.25, so the nearest epoch is number
    // 501, at 100.2 s. The load of 0.3 gives an idle share of 100 * (1 - 0.3) = 70 percent, which
    // must show both in the state and in the log header.
    auto r = Record(100.25, 5);
    r->load = 0.3;
    r->pos.sol.dtr[0] = 0;
    Step(*r);
    EXPECT_NEAR(g_seen.sow, 100.2, 1e-9);
    EXPECT_NEAR(hal_->cpuIdle, 70.0f, 1e-4);
    // The header carries the message id, 42, and not the table row, 104. The port is the id 17 of
    // slot 16, and the version is the firmware number that SetUp stored.
    EXPECT_EQ(g_seen.hd.messageId, 42);
    EXPECT_EQ(g_seen.hd.port, 17);
    EXPECT_EQ(g_seen.hd.week, kWeek);
    EXPECT_EQ(g_seen.hd.timeStatus, 9u);
    EXPECT_EQ(g_seen.hd.swVersion, 100);
    EXPECT_NEAR(g_seen.hd.idle, 70.0f, 1e-4);

    // The idle share is held within 0 to 100: a load of 1.2 would give -20 and becomes 0, and a
    // load of -0.1 would give 110 and becomes 100.
    const struct { double load, idle; } loads[] = {{1.2, 0}, {-0.1, 100}, {1.0, 0}};
    for (auto c : loads) {
        auto q = Record(101, 5);
        q->load = c.load;
        Step(*q);
        EXPECT_FLOAT_EQ(hal_->cpuIdle, static_cast<float>(c.idle)) << c.load;
    }
    // With a quality the time moves by the clock bias; without, it is the epoch's
    // time of week in the solution's week (across the week boundary too).
    hal_->config.obsInterval = 1.0;
    // The bias of half a second is added to the time, 200 + 0.5 = 200.5. That is not a multiple of
    // the 1 s interval, so rounding to the grid cannot be the last thing done to the time, or the
    // bias would be lost.
    auto b = Record(200, 5);
    b->pos.sol.dtr[0] = 0.5 * kLight;
    Step(*b);
    EXPECT_NEAR(g_seen.sow, 200.5, 1e-6);
    // The epoch is the last second of week 2300, while the solution's own time is already second 1
    // of week 2301. Joining 604799 s with week 2301 would put the result almost a week ahead, so
    // the week has to step back to 2300.
    auto n = Record(604799.0, 0);
    n->pos.sol.time = gpst2time(kWeek + 1, 1.0);
    Step(*n);
    int week = 0;
    GnssTime t;
    // The stored solution block begins with its time, so the first bytes are copied out into a
    // GnssTime.
    std::memcpy(&t, hal_->solution, sizeof t);
    EXPECT_NEAR(time2gpst(t, &week), 604799.0, 1e-9);
    EXPECT_EQ(week, kWeek);
}

TEST_F(Pack, HeaderFactsAtTheWeekEndAndByTimeLoadState) {
    LogHeaderInfo hd{};
    // Half a millisecond before the end of the week the header must read week 2301, second 0.0. A
    // header that rounded the seconds alone would show 604800 in week 2300, a time of week that
    // does not exist.
    SetLogHead(5, &hd, 104, gpst2time(kWeek, 604799.9995));
    EXPECT_EQ(hd.week, kWeek + 1);
    EXPECT_EQ(hd.seconds, 0.0);
    // Pairs of board time state and header time status. States 0 and 1 both give 0, state 2 gives
    // 3, and 7 shows that a state above 3 is treated like 3.
    const int status[][2] = {{0, 0}, {1, 0}, {2, 3}, {3, 9}, {7, 9}};
    for (auto s : status) {
        hal_->board->timeStatus[0] = static_cast<uint8_t>(s[0]);
        SetLogHead(5, &hd, 151, gpst2time(kWeek, 10));
        EXPECT_EQ(hd.timeStatus, static_cast<uint32_t>(s[1])) << s[0];
        EXPECT_EQ(hd.messageId, 726);
    }
}

TEST_F(Pack, TheOnceASecondDuties) {
    hal_->config.obsInterval = 0.5;
    // 120.5 s lies on the 0.5 s grid, so the epoch is processed, but the once-a-second work must
    // be skipped. The check further down that secondsSeen is 1 after two epochs depends on this
    // one not being counted.
    Step(*Record(120.5, 5));  // not a whole second
    const double rr[3] = {-2694685.0, -4293642.0, 3857878.0};
    auto r = Record(130.0, 5, rr);
    r->pos.sol.rr[3] = 3;
    r->pos.sol.rr[4] = 4;
    hal_->epochTime = gpst2time(kWeek, 130.0);
    Step(*r);  // a whole second and a multiple of 10 s
    EXPECT_EQ(hal_->satVis2[0].week, kWeek) << "the visibility was computed";
    EXPECT_EQ(hal_->satVis2[6].system, 6);
    EXPECT_EQ(hal_->secondsSeen, 1u);
    EXPECT_EQ(hal_->utcMinusGps, -18);
    r = Record(131.0, 0);
    r->clockSource = 3;  // no steering from this solution, no quality
    Step(*r);

    // Each Step took the record it pushed, so the channel is empty now and the step has to report
    // that and return. The expected text has the size 42464 written out, so if the size in that
    // message changes it must be changed here too.
    ConsoleCapture console;
    ProcPackDist_App(hal_, 5);  // nothing in channel 5
    EXPECT_TRUE(console.has("ProcSHM_Pop_Msg SSHM_Rtk size 42464 err\n"));
}

TEST_F(Pack, SixtyOneSecondsWithoutSolutionResetReceiverTimeOnce) {
    hal_->board->timeVerified = 1;
    int resets = 0;
    // 122 epochs are two runs of 61 s without a solution. The verified flag must be down at the
    // 61st (s == 60), and over both runs together the reset text must appear once. A fresh capture
    // for each epoch keeps a text from being counted again in later epochs.
    for (int s = 0; s < 122; ++s) {
        ConsoleCapture console;
        Step(*Record(1000 + s, 0));
        if (console.has("Reset: Time Error: 3\n")) ++resets;
        if (s == 60) {
            EXPECT_EQ(hal_->board->timeVerified, 0) << "the first 61 s clear the verified flag";
        }
    }
    EXPECT_EQ(resets, 1);
    // Fewer than 15 master observations: the count restarts.
    auto r = Record(2000, 0);
    // One below the limit of 15. Too few observations explain a missing solution without the
    // receiver time being wrong, so such an epoch sets the count of seconds without a solution
    // back to 0.
    r->nMaster = 14;
    Step(*r);
    EXPECT_EQ(hal_->noSolSeconds, 0);
}

TEST_F(Pack, BaseStationSurveysItselfAndChecksItsPosition) {
    hal_->config.rtkMode = 1;
    // The two points differ by 85, 42 and 78 m along the axes, about 123 m in all. That is well
    // past the 30 m limit of the position check, and far enough apart to show which of the two was
    // stored as the surveyed position.
    const double a[3] = {-2694685.0, -4293642.0, 3857878.0};
    const double b[3] = {-2694600.0, -4293600.0, 3857800.0};
    auto r = Record(10, 5, a);
    r->pos.sol.dop[1] = 2.5;
    Step(*r);
    // The first solution becomes the surveyed position bit for bit. The next one, at the other
    // point, must not replace it.
    EXPECT_EQ(std::memcmp(hal_->surveyedBase, a, sizeof a), 0);
    r = Record(11, 5, b);
    r->pos.sol.dop[1] = 2.5;
    Step(*r);
    EXPECT_EQ(std::memcmp(hal_->surveyedBase, a, sizeof a), 0);  // kept

    // With a configured base position the distance to it is judged at each epoch. The flag follows
    // the latest solution: it is set at the far point and drops again as soon as a solution lands
    // on the base.
    std::memcpy(hal_->config.basePos, a, sizeof a);
    Step(*Record(12, 4, b));  // more than 30 m away
    EXPECT_EQ(hal_->posCheck, 1);
    Step(*Record(13, 4, a));
    EXPECT_EQ(hal_->posCheck, 0);
}

TEST_F(Pack, DispatchByValue) {
    // Three kinds of port show who gets raw frames: slot 16 is in the raw mode and receives them,
    // slot 17 is in log mode and does not, and slot 18 is in the raw mode but echoes, which shuts
    // it out as well.
    Port(16, kTxFpga);
    Port(17, kTxNovatel);
    Port(18, kTxFpga);
    hal_->streams[18].echo = 1;
    ObsBlock obs{};
    obs.header.week = 900;
    // The record goes into the queue before the dispatcher is called, because the signal value
    // just names the kind of record to fetch. In this test 1000 stands for observations, 1002 for
    // navigation data, 1017 for RTCM and 1014 for CAN probe requests.
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueObsId, &obs, sizeof obs), 1);
    ProcPackDist(hal_, SI_QUEUE, 1000);
    std::string frame = Out(16);
    ASSERT_GT(frame.size(), 6u);
    EXPECT_EQ(static_cast<uint8_t>(frame[0]), 0x01);
    EXPECT_EQ(static_cast<uint8_t>(frame[1]), kRawFrameObs);
    EXPECT_EQ(Out(17), "");
    EXPECT_EQ(Out(18), "");
    NavMessage nav{};
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueNavId, &nav, sizeof nav), 1);
    ProcPackDist(hal_, SI_QUEUE, 1002);
    frame = Out(16);
    ASSERT_GT(frame.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(frame[1]), kRawFrameNav);
    uint8_t rtcm[kPackOutSize];
    const uint8_t bytes[] = {0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B};
    // The message is wrapped before it is queued, and the port must receive exactly those n bytes:
    // the dispatcher forwards the frame without wrapping it a second time.
    int n = ProcDATA_Pack_RTCM(bytes, sizeof bytes, rtcm, sizeof rtcm);
    ASSERT_GT(n, 0);
    ASSERT_GT(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueRtcmId, rtcm, n), 0);
    ProcPackDist(hal_, SI_QUEUE, 1017);
    EXPECT_EQ(Out(16), std::string(reinterpret_cast<char*>(rtcm), n));
    EXPECT_EQ(Out(17), "");

    // 1004 drops one record.
    ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueSpareNavId, &nav, sizeof nav);
    ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueSpareNavId, &nav, sizeof nav);
    ProcPackDist(hal_, SI_QUEUE, 1004);
    EXPECT_EQ(ProcDATA_Num_Msg(hal_->dataQueue, kDataQueueSpareNavId), 1);

    // CAN probe requests: to the port of their port id; counts outside 1-512 dropped.
    for (int count : {3, 0, 513}) {
        // The request holds the port id in bytes 0 to 3, the byte count in 4 to 7 and the data
        // from byte 8. A count of 3 sends "abc" to slot 17 although that port is in log mode; 0
        // and 513 lie just outside the allowed range and send nothing.
        uint8_t rec[kCanProbeRecordSize] = {};
        int32_t portId = 18;  // slot 17
        std::memcpy(rec, &portId, 4);
        std::memcpy(rec + 4, &count, 4);
        std::memcpy(rec + 8, "abc", 3);
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueCanProbeId, rec, sizeof rec), 1);
        ProcPackDist(hal_, SI_QUEUE, 1014);
        EXPECT_EQ(Out(17), count == 3 ? "abc" : "") << count;
    }

    ConsoleCapture console;
    // One capture spans all six calls, so the two complaints are the total for the whole series,
    // with 1500 among them. The exit text is printed and control comes back to the caller.
    for (int v : {1500, 1499, 1300, 1018, 1006}) ProcPackDist(hal_, SI_QUEUE, v);
    ProcPackDist(hal_, SI_QUEUE, 999);
    EXPECT_EQ(console.count("Get Wrong Pack Sig, Signum = "), 2);
    EXPECT_TRUE(console.has("Get Wrong Pack Sig, Signum = 1500\n"));
    EXPECT_TRUE(console.has("App Exit\n"));
}

TEST_F(Pack, PresenceOfInsGroupsAndOdometerLogs) {
    EXPECT_EQ(ProcOutCtl_GetInsOutputState(24, 3), 0);
    // The subscription is on port 5, but the queries pass 24, which asks about any port. One row
    // can belong to more than one group, so the answer is 1 for groups 3 and 0 and stays 0 for
    // groups 2 and 6.
    Subscribe(5, 270, 1);  // RAWIMUSX: group 3 and group 0
    EXPECT_EQ(ProcOutCtl_GetInsOutputState(24, 3), 1);
    EXPECT_EQ(ProcOutCtl_GetInsOutputState(24, 0), 1);
    EXPECT_EQ(ProcOutCtl_GetInsOutputState(24, 2), 0);
    EXPECT_EQ(ProcOutCtl_GetInsOutputState(24, 6), 0);
    EXPECT_EQ(ProcOutCtl_GetRawDMIOutputState(24), 0);
    Subscribe(5, 163, 0);
    EXPECT_EQ(ProcOutCtl_GetRawDMIOutputState(24), 1);
}

// ---- the position packagers through the solution step ----

struct Built {
    std::string frame;
    std::string json;
};

class PositionPack : public Pack {
  protected:
    // One epoch through the solution step; what the COM1 memory port got.
    std::string Epoch(SolutionRecord& r, int logIndex, int format) {
        // The port is opened on first use, so a test can call this again and again or open the
        // port beforehand. The subscriptions are replaced each time, so the returned text comes
        // from the one row asked for; tests that need several rows in one epoch call Step
        // themselves.
        if (hal_->streams[16].state != 1) Port(16, kTxNovatel);
        g_subs.clear();
        Subscribe(17, logIndex, format);
        Step(r);
        return Out(16);
    }
    // Splits the body between the first ';' and the last '*' at the commas, so index 0 is the
    // first field after the header. Empty fields are kept. An empty log gives a single empty
    // field, which is why callers check the count before they index.
    std::vector<std::string> Fields(const std::string& ascii) {
        std::vector<std::string> out;
        size_t b = ascii.find(';') + 1, e = ascii.rfind('*');
        std::string body = ascii.substr(b, e - b);
        for (size_t p = 0;;) {
            size_t c = body.find(',', p);
            out.push_back(body.substr(p, c == std::string::npos ? std::string::npos : c - p));
            if (c == std::string::npos) break;
            p = c + 1;
        }
        return out;
    }
};

TEST_F(PositionPack, GnssBranchStatusTypesDeviationsAndTail) {
    const double rr[3] = {-2694685.0, -4293642.0, 3857878.0};
    // A geoid 31.5 m below the ellipsoid around the point (37.4 N 122.1 W).
    float undulations[6] = {-31.5f, -31.5f, -31.5f, -31.5f, -31.5f, -31.5f};
    // The grid is shared by the whole process. Three columns (123 to 121 W) by two rows (37 to 38
    // N) need the six values, and as all are -31.5 the interpolation gives -31.5 anywhere inside,
    // whatever its weights.
    GeoidGrid* grid = GetGeoidValue();
    const GeoidGrid saved = *grid;
    *grid = GeoidGrid{.lonConvention = 1,
                      .reserved = {},
                      .lonMin = -123,
                      .lonMax = -121,
                      .latMin = 37,
                      .latMax = 38,
                      .lonStep = 1,
                      .latStep = 1,
                      .values = undulations,
                      .valueCount = 6};
    // Puts the grid back on each way out, including a failed ASSERT that returns early. It is
    // declared after undulations and so is destroyed before it, which keeps the shared grid from
    // pointing at an array that is gone.
    struct Restore {
        GeoidGrid* grid;
        GeoidGrid saved;
        ~Restore() { *grid = saved; }
    } restore{grid, saved};
    auto r = Record(50, 4, rr);
    r->pos.sol.failcode = 0;
    r->pos.sol.qr[0] = 4.0;  // xx
    r->pos.sol.qr[1] = 9.0;  // yy
    r->pos.sol.qr[2] = 16.0;
    r->pos.sol.ns = 12;
    r->pos.sol.age = 2.5f;
    r->nMaster = 15;
    r->solAge = 0.5;
    r->headerWord = 0x1234ABCD;
    hal_->refStationId = 123456789;  // longer than the field: cut
    hal_->config.freq.combined[0] = 0x57FB;
    std::string a = Epoch(*r, 104, 1);
    auto f = Fields(a);
    ASSERT_EQ(f.size(), 21u) << a;
    EXPECT_EQ(f[0], "SOL_COMPUTED");
    EXPECT_EQ(f[1], "PSRDIFF");
    double pos[3];
    ecef2pos(rr, pos);
    // The height field is the ellipsoidal height minus the undulation. With -31.5 m the log shows
    // a height 31.5 m above the ellipsoidal one, which the binary check below repeats with the
    // plain number.
    const double und = geoidh(pos);
    char want[64];
    std::snprintf(want, sizeof want, "%.11f", pos[0] * 180 / M_PI);
    EXPECT_EQ(f[2], want);
    std::snprintf(want, sizeof want, "%.4f", pos[2] - und);
    EXPECT_EQ(f[4], want);
    // Deviations: the ECEF covariance turned east-north-up.
    double P[9] = {4, 0, 0, 0, 9, 0, 0, 0, 16}, Q[9];
    // After the rotation Q[0] is the east variance and Q[4] the north one. The log lists latitude
    // first, so field 7 is the root of Q[4] and field 8 the root of Q[0]; swapping them would go
    // unnoticed if the variances on the input axes were equal.
    covenu(pos, P, Q);
    std::snprintf(want, sizeof want, "%.4f", std::sqrt(Q[4]));
    EXPECT_EQ(f[7], want);
    std::snprintf(want, sizeof want, "%.4f", std::sqrt(Q[0]));
    EXPECT_EQ(f[8], want);
    EXPECT_EQ(f[10], "\"1234567\"");
    EXPECT_EQ(f[11], "2.500");
    EXPECT_EQ(f[12], "0.500");
    EXPECT_EQ(f[13], "15");
    EXPECT_EQ(f[14], "12");
    EXPECT_EQ(f[19], "30");
    EXPECT_EQ(f[20], "37");
    EXPECT_NE(a.find(",abcd,100;"), std::string::npos) << "the header word's low half is the reserved field";

    // Binary: 104 bytes read by the independent reader.
    std::string b = Epoch(*r, 104, 2);
    ASSERT_EQ(b.size(), 104u);
    auto got = NovatelCheck({b});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(JsonField(got[0], "crc_ok"), "true");
    EXPECT_EQ(JsonField(got[0], "type"), "17");
    EXPECT_EQ(JsonField(got[0], "reserved"), std::to_string(0xABCD));
    // The binary form has less room for the station id than the text form: of 123456789 it keeps
    // 1234, where the text keeps 1234567.
    EXPECT_EQ(JsonField(got[0], "stn"), "1234");
    EXPECT_NEAR(std::stod(JsonField(got[0], "hgt")), pos[2] + 31.5, 1e-3) << "above the geoid";

    // Age 0.0005 s: no station id; above 1,000 s: age 0, no id.
    for (float age : {0.0005f, 1500.0f}) {
        r->pos.sol.age = age;
        f = Fields(Epoch(*r, 104, 1));
        ASSERT_EQ(f.size(), 21u);
        EXPECT_EQ(f[10], "\"\"");
        if (age > 1000) {
            EXPECT_EQ(f[11], "0.000");
        }
    }
    // Quality 0 (no solution, no INS output): no position was computed, so no
    // position log is sent in any form, rather than one placing the receiver at 0 N 0 E.
    double tow = 51;
    // Four rows in three formats make twelve epochs. The time advances with each one, so they run
    // from 51 to 62 s and none repeats an earlier epoch; the record after the loops starts at 63
    // s.
    for (int row : {104, 145, 151, 116}) {
        for (int format : {0, 1, 2}) {
            r = Record(tow++, 0);
            r->pos.sol.failcode = 8;
            EXPECT_EQ(Epoch(*r, row, format), "") << row << " format " << format;
        }
    }
    // A block the best choice filled from the INS reports the INS rows.
    r = Record(tow, 5, rr);
    // Source 3 marks a position taken from the INS. The quality then picks the name within the INS
    // set, so the same quality 5 that reads SINGLE for a plain GNSS solution reads INS_PSRSP here.
    r->pos.sol.source = 3;
    f = Fields(Epoch(*r, 104, 1));
    EXPECT_EQ(f[1], "INS_PSRSP");
    r->pos.sol.stat = 1;
    f = Fields(Epoch(*r, 104, 1));
    EXPECT_EQ(f[1], "INS_RTKFIXED");
    r->pos.sol.stat = 3;  // WAAS has no INS row: INS_PSRDIFF
    f = Fields(Epoch(*r, 104, 1));
    EXPECT_EQ(f[1], "INS_PSRDIFF");
    // BESTGNSSPOS names.
    EXPECT_EQ(Epoch(*r, 145, 1).rfind("#BESTGNSSPOSA,MCOM1,", 0), 0u);
}

TEST_F(PositionPack, BaseStationReportsItsConfiguredPosition) {
    hal_->config.rtkMode = 1;
    const double base[3] = {-2694685.0, -4293642.0, 3857878.0};
    std::memcpy(hal_->config.basePos, base, sizeof base);
    // 40 m along one axis is beyond the 30 m allowed between the computed and the configured
    // position. The log still gives the configured position as FIXEDPOS, with zero deviations, and
    // reports the disagreement through the status INVALID_FIX.
    const double far[3] = {base[0] + 40, base[1], base[2]};
    auto r = Record(60, 5, far);
    auto f = Fields(Epoch(*r, 104, 1));
    EXPECT_EQ(f[0], "INVALID_FIX");
    EXPECT_EQ(f[1], "FIXEDPOS");
    EXPECT_EQ(f[7], "0.0000");
    r->pos.sol.dop[1] = 6;  // a poor PDOP does not count
    f = Fields(Epoch(*r, 104, 1));
    EXPECT_EQ(f[0], "SOL_COMPUTED");
    r->pos.sol.dop[1] = 1.5;
    std::memcpy(r->pos.sol.rr, base, sizeof base);  // near the base
    f = Fields(Epoch(*r, 151, 1));                  // BESTUTM too
    EXPECT_EQ(f[0], "SOL_COMPUTED");
    EXPECT_EQ(f[1], "FIXEDPOS");
    // A base position within 1,000 m of the centre counts as unset.
    const double tiny[3] = {100, 0, 0};
    std::memcpy(hal_->config.basePos, tiny, sizeof tiny);
    r->pos.sol.stat = 5;
    f = Fields(Epoch(*r, 104, 1));
    EXPECT_EQ(f[1], "SINGLE");
}

// A fixed base: every position log and sentence of one epoch reports the fixed
// position, not the computed one 40 m away.
TEST_F(PositionPack, FixedBaseIsTheOnePositionOfEveryLogOfTheEpoch) {
    hal_->config.rtkMode = 1;
    const double base[3] = {-2694685.0, -4293642.0, 3857878.0};
    std::memcpy(hal_->config.basePos, base, sizeof base);
    double geo[3];
    ecef2pos(base, geo);
    const double far[3] = {base[0] + 40, base[1], base[2]};
    auto r = Record(90, 5, far);
    r->pos.sol.qr[0] = r->pos.sol.qr[1] = r->pos.sol.qr[2] = 4.0f;
    Port(16, kTxNovatel);
    g_subs.clear();
    // All five rows are served by a single Step, so they describe the same solution. Epoch cannot
    // be used here because it replaces the subscriptions with one row.
    for (int row : {104, 116, 0, 3, 18}) Subscribe(17, row, 1);
    Step(*r);
    const std::string all = Out(16);
    // Cuts one log out of the joint output, from its head up to the line end. A log that was not
    // sent gives an empty string, which the size checks that follow turn into a failure.
    auto line = [&](const char* head) {
        const size_t b = all.find(head);
        return b == std::string::npos ? std::string() : all.substr(b, all.find('\n', b) - b);
    };
    // NMEA "dddmm.mmmm" and hemisphere to degrees.
    auto deg = [](const std::string& v, const std::string& h) {
        // The last two digits before the point are minutes. For "12206.0" and W, d / 100 gives 122
        // whole degrees, the remaining 6 minutes are 0.1 degree, and the hemisphere makes it
        // -122.1.
        const double d = std::stod(v), whole = std::floor(d / 100);
        return (whole + (d - whole * 100) / 60) * (h == "S" || h == "W" ? -1 : 1);
    };
    auto f = Fields(line("#BESTPOSA"));
    ASSERT_EQ(f.size(), 21u) << all;
    EXPECT_EQ(f[1], "FIXEDPOS");
    EXPECT_NEAR(std::stod(f[2]), geo[0] * 180 / M_PI, 1e-9);
    f = Fields(line("#BESTXYZA"));
    ASSERT_GE(f.size(), 16u) << all;
    EXPECT_EQ(f[0], "INVALID_FIX");
    EXPECT_EQ(f[1], "FIXEDPOS");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::stod(f[2 + i]), base[i], 1e-4) << i;
    EXPECT_EQ(f[5], "0.0000");
    EXPECT_EQ(f[9], "SINGLE") << "the velocity stays the measured one";
    for (const char* head : {"$GPGGA", "$GPRMC"}) {
        SCOPED_TRACE(head);
        std::vector<std::string> n;
        std::string s = line(head);
        // Splits at commas and at '*', so the last data field is kept, while the checksum after
        // the '*' is left out because no separator follows it.
        for (size_t p = 0, c; (c = s.find_first_of(",*", p)) != std::string::npos; p = c + 1)
            n.push_back(s.substr(p, c - p));
        // GGA has just the name and the time before the latitude. RMC also has its status field
        // there, which moves the latitude from index 2 to 3.
        const int at = head[3] == 'G' ? 2 : 3;  // latitude field
        ASSERT_GT(n.size(), static_cast<size_t>(at + 3)) << all;
        EXPECT_NEAR(deg(n[at], n[at + 1]), geo[0] * 180 / M_PI, 1e-8);
        EXPECT_NEAR(deg(n[at + 2], n[at + 3]), geo[1] * 180 / M_PI, 1e-8);
    }
    // GST: the fixed position has no deviation.
    const std::string gst = line("$GPGST");
    ASSERT_FALSE(gst.empty()) << all;
    EXPECT_NE(gst.find(",0.00,0.00,0.00,0.0000,0.00,0.00,0.00*"), std::string::npos) << gst;
}

// Epochs without a position (with positions at half the epoch rate, every second
// one): no log or sentence that carries a position goes out for them, and one asked
// ONCE waits for the next epoch with a position.  Baselines need a solution
// relative to a base.  A fixed base keeps its fixed position in BESTPOSA and
// empty sentences.
TEST_F(PositionPack, EpochWithoutAPositionGivesNoPositionRecordAndOnceWaits) {
    const double rr[3] = {-2694685.0, -4293642.0, 3857878.0};
    Port(16, kTxNovatel);
    ProcOutCtl_SetStandIn(nullptr, nullptr);  // the real list: ONCE entries leave it
    DBLink* list = DBLink_Get();
    ASSERT_NE(list, nullptr);
    dlink_emptyFF(list);
    const struct {
        int row, format;
    } rows[] = {{0, 0},  {3, 0},   {11, 0},  {12, 0},  {13, 0},  {14, 0},  {18, 0},  {19, 0},
                {25, 0}, {132, 1}, {104, 1}, {145, 1}, {151, 1}, {116, 1}, {166, 1}, {139, 1}};
    double tow = 100;
    for (const auto& c : rows) {
        SCOPED_TRACE(c.row);
        LogSubscription sub{};
        sub.active = 1;
        sub.port = 17;
        sub.logIndex = static_cast<uint16_t>(c.row);
        sub.format = static_cast<uint8_t>(c.format);
        sub.trigger = kTrigOnce;
        ASSERT_EQ(dlink_append_last(list, &sub), 0);
        // Each row goes through three stages: an epoch without a position sends nothing and leaves
        // the request in the list, an odometer record leaves it too, and the epoch with a position
        // sends the log and removes the request. Removing it in either earlier stage would lose
        // the user's one log.
        auto none = Record(tow, 0);
        Step(*none);
        EXPECT_EQ(Out(16), "") << "an epoch without a position";
        EXPECT_EQ(dlink_size(list), 1) << "the ONCE request waits";
        DmiRecord dmi{};  // the odometer records' pass over the port's logs leaves it too
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, 1015, &dmi, sizeof dmi), 1);
        ProcPackDist(hal_, SI_QUEUE, 1015);
        EXPECT_EQ(dlink_size(list), 1) << "an odometer record between";
        auto fix = Record(tow + 0.5, 5, rr);
        Step(*fix);
        const std::string got = Out(16);
        EXPECT_TRUE(!got.empty() && (got[0] == '$' || got[0] == '#')) << got;
        EXPECT_EQ(dlink_size(list), 0) << "served by the epoch with a position";
        tow += 1;
    }
    // An odometer log asked ONCE is its record's, not the solution epoch's.
    LogSubscription rawDmi{};
    rawDmi.active = 1;
    rawDmi.port = 17;
    rawDmi.logIndex = 160;
    rawDmi.format = 1;
    rawDmi.trigger = kTrigOnce;
    ASSERT_EQ(dlink_append_last(list, &rawDmi), 0);
    // The opposite case: a good solution epoch must not use up the odometer request. The record
    // queued afterwards serves it.
    Step(*Record(tow, 5, rr));
    EXPECT_EQ(dlink_size(list), 1) << "RAWDMIA waits for an odometer record";
    DmiRecord dmi{};
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, 1015, &dmi, sizeof dmi), 1);
    ProcPackDist(hal_, SI_QUEUE, 1015);
    EXPECT_EQ(dlink_size(list), 0) << "served by the odometer record";
    // Throws away the odometer log just sent, so that the text Epoch returns below holds the
    // status log alone.
    Out(16);
    dlink_emptyFF(list);
    ProcOutCtl_SetStandIn(NextDue, Enabled);

    // KXSTATUS: a single-point solution and no heading solution have no baseline
    // (not the distance to the Earth's centre); a float one has.
    auto baselines = [&](int quality, double tow) {
        auto r = Record(tow, quality, rr);
        // The offsets of 600 and 800 m give a distance of exactly 1000 m (360,000 + 640,000 =
        // 1,000,000), so the printed baseline can be compared as text.
        const double base[3] = {rr[0] + 600, rr[1] + 800, rr[2]};
        std::memcpy(r->pos.basePos, base, sizeof base);
        const std::string text = Epoch(*r, 139, 1);
        std::vector<std::string> f;
        for (size_t p = 0, e; (e = text.find_first_of(",;*", p)) != std::string::npos; p = e + 1)
            f.push_back(text.substr(p, e - p));
        // Finds its place by content: the first field with exactly two spaces is the anchor, the
        // position baseline is one field after it and the heading baseline three after it. The
        // bound i + 3 keeps both within the list. Without an anchor the test fails and shows the
        // text.
        for (size_t i = 0; i + 3 < f.size(); ++i)
            if (std::count(f[i].begin(), f[i].end(), ' ') == 2) return std::make_pair(f[i + 1], f[i + 3]);
        ADD_FAILURE() << text;
        return std::make_pair(std::string(), std::string());
    };
    EXPECT_EQ(baselines(5, 200), std::make_pair(std::string("0.000000000"), std::string("0.000000000")));
    EXPECT_EQ(baselines(2, 201).first, "1000.000000000");

    // A fixed base without a computed solution: BESTPOSA with the fixed position,
    // GGA and RMC empty; AGRIC, which does not carry the fixed position, none.
    hal_->config.rtkMode = 1;
    std::memcpy(hal_->config.basePos, rr, sizeof rr);
    auto none = Record(210, 0);
    EXPECT_NE(Epoch(*none, 104, 1).find(",FIXEDPOS,"), std::string::npos);
    EXPECT_EQ(Epoch(*none, 0, 0).rfind("$GPGGA,,,,,,,,,,,,,,*", 0), 0u);
    const std::string rmc = Epoch(*none, 3, 0);
    EXPECT_EQ(rmc.rfind("$GPRMC,", 0), 0u) << rmc;
    EXPECT_NE(rmc.find(",V,"), std::string::npos) << rmc;
    EXPECT_EQ(Epoch(*none, 166, 1), "");
}

TEST_F(PositionPack, InsOutputOfTheEpochReplacesWhereItIsBetter) {
    const double rr[3] = {-2694685.0, -4293642.0, 3857878.0};
    double pos[3];
    ecef2pos(rr, pos);
    // The sums over three axes decide. In the first two cases the GNSS deviation is sqrt(3 *
    // 0.05^2 / 3) = 0.05 m. An INS deviation of 0.01 m, times ten, is 0.1 and the fix stands;
    // 0.004 m, times ten, is 0.04, below 0.05, and the INS position takes over. For quality 5 no
    // such margin is needed: about 1.73 m against 0.87 m is enough. With quality 0 there is no
    // GNSS position to compare.
    struct Case {
        int quality;
        float qr;         // each GNSS variance (ECEF diagonal)
        double insSigma;  // each INS deviation
        const char* type;
    } cases[] = {
        {1, 0.05f * 0.05f / 3, 0.01 / std::sqrt(3.0), "NARROW_INT"},     // 0.05 is not above 0.1
        {1, 0.05f * 0.05f / 3, 0.004 / std::sqrt(3.0), "INS_RTKFIXED"},  // replaced
        {5, 1.0f, 0.5, "INS_PSRSP"},
        {0, 0.0f, 0.5, "INS_PSRSP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto r = Record(70, c.quality, rr);
        for (int i = 0; i < 3; ++i) r->pos.sol.qr[i] = c.qr;
        InsOutputRecord ins{};
        // Half a millisecond away from the epoch at 70 s, to show that the times are matched with
        // a tolerance and not for equality.
        ins.sow = 70.0005;
        ins.point.pos[0] = pos[0] + 1e-6;
        ins.point.pos[1] = pos[1];
        ins.point.pos[2] = pos[2];
        ins.point.sd[2][0] = ins.point.sd[2][1] = ins.point.sd[2][2] = c.insSigma;
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueInsOutputId, &ins, sizeof ins), 1);
        std::string a = Epoch(*r, 104, 1);
        auto f = Fields(a);
        ASSERT_EQ(f.size(), 21u) << a;
        EXPECT_EQ(f[1], c.type);
        // BESTUTM of the same epoch finds the same INS output (taken once).
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueInsOutputId, &ins, sizeof ins), 1);
        g_subs.clear();
        Subscribe(17, 104, 1);
        Subscribe(17, 151, 1);
        // One INS record and two subscribed logs: if each log fetched the INS output for itself,
        // the second would find the queue empty and fall back to GNSS. Both must therefore name
        // the same type, from a choice made for the whole epoch.
        Step(*r);
        std::string both = Out(16);
        size_t second = both.find("#BESTUTMA");
        ASSERT_NE(second, std::string::npos);
        auto u = Fields(both.substr(second));
        EXPECT_EQ(u[1], c.type);
    }
    // Output source INS: the GNSS record stands.
    hal_->outputSource = 2;
    auto r = Record(71, 5, rr);
    InsOutputRecord ins{};
    ins.sow = 71;
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueInsOutputId, &ins, sizeof ins), 1);
    EXPECT_EQ(Fields(Epoch(*r, 104, 1))[1], "SINGLE");
}

TEST_F(PositionPack, BestutmAgainstProjAndBestxyzFromTheChosenBlock) {
    const double rr[3] = {-2694685.0, -4293642.0, 3857878.0};
    auto r = Record(81, 5, rr);
    auto f = Fields(Epoch(*r, 151, 1));
    double pos[3];
    ecef2pos(rr, pos);
    // The projection program takes longitude before latitude, in degrees, and answers with easting
    // before northing. That is why the northing in field 4 is compared with column 1 and the
    // easting in field 5 with column 0. The zone is the one the log itself reports.
    auto rows = oracle::cct("+proj=utm +zone=" + f[2] + " +ellps=WGS84",
                            {{pos[1] * 180 / M_PI, pos[0] * 180 / M_PI, 0, 0}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(std::stod(f[4]), rows[0][1], 0.001);  // northing
    EXPECT_NEAR(std::stod(f[5]), rows[0][0], 0.001);  // easting
    EXPECT_EQ(f[3], "S");                             // band of latitude 37.4 N

    r->pos.sol.rr[3] = 1.5;
    r->pos.sol.qr[0] = 4;
    r->pos.sol.qv[2] = -1;  // not positive: 0
    std::string b = Epoch(*r, 116, 2);
    ASSERT_EQ(b.size(), 144u);
    auto got = NovatelCheck({b});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(JsonField(got[0], "crc_ok"), "true");
    EXPECT_EQ(JsonField(got[0], "msg"), "241");
    EXPECT_EQ(JsonField(got[0], "x"), "-2694685.0");
    EXPECT_EQ(JsonField(got[0], "vx"), "1.5");
    EXPECT_EQ(JsonField(got[0], "sx"), "2.0");
    EXPECT_EQ(JsonField(got[0], "svz"), "0.0");
    EXPECT_EQ(JsonField(got[0], "ptype"), "16");
    EXPECT_EQ(JsonField(got[0], "vtype"), "16");
    EXPECT_EQ(JsonField(got[0], "lat"), "0.0");
}

}  // namespace

// ---- navigation-data logs ----

namespace {

struct NavSeen {
    std::vector<int> sats;  // satellite of each record built, in order
    std::vector<int> logs;
    int lastCount = 0;
};
NavSeen g_nav;

// Records which satellite and row a navigation record was built for. The ephemeris and almanac
// records used here both begin with the satellite number as 16 bits, so one function can serve all
// the rows. It reports one byte, so bytes on the port count the logs.
int RecordingRow(const LogSubscription* sub, uint8_t* out, LogHeaderInfo*, const void* record, int count) {
    int16_t sat;
    std::memcpy(&sat, record, sizeof sat);
    g_nav.sats.push_back(sat);
    g_nav.logs.push_back(sub->logIndex);
    g_nav.lastCount = count;
    out[0] = 'e';
    return 1;
}

class NavPack : public Pack {
  protected:
    // The base SetUp prepares the ports and the subscription list; after it the real rows are
    // swapped for the recording one. The round robin remembers its place from call to call, so
    // without the reset the first satellite served would depend on the tests that ran before.
    void SetUp() override {
        Pack::SetUp();
        for (int row : {44, 51, 66, 69, 54}) ProcPackDist_SetRecordPackager(row, RecordingRow);
        ProcPackDist_ResetRoundRobin();
        g_nav = NavSeen{};
    }
    void TearDown() override {
        // Gives each replaced row its real packager back. The list must name the same rows as the
        // one in SetUp, or a recording row would stay in place for later tests.
        for (int row : {44, 51, 66, 69, 54})
            ProcPackDist_SetRecordPackager(row, ProcPackDist_NavDataRow(row));
        Pack::TearDown();
    }
    void Eph(int sat, double toe) {
        Ephemeris e{};
        e.sat = static_cast<int16_t>(sat);
        e.toe = gpst2time(kWeek, toe);
        e.ttr = gpst2time(kWeek, toe - 10);
        ProcSHM_Push_Msg(SHM_CH_NAV, sat, &e, sizeof e);
    }
};

TEST_F(NavPack, EphemerisRoundRobinServesOnePerDueCall) {
    Port(16, kTxNovatel);
    Subscribe(17, 44, 1);
    Eph(3, 1000);
    Eph(7, 1000);
    Eph(9, 9000);  // toe too far from the epochs
    // Four epochs and two usable satellites: each epoch sends one ephemeris, and after 7 the turn
    // goes back to 3. Satellite 9 is skipped because its toe is 8,000 s from the first epoch.
    for (int i = 0; i < 4; ++i) Step(*Record(1000 + i, 5));
    EXPECT_EQ(g_nav.sats, (std::vector<int>{3, 7, 3, 7}));

    // With a single usable ephemeris it is served once.
    g_nav = NavSeen{};
    ProcPackDist_ResetRoundRobin();
    Ephemeris none{};
    // An all-zero record takes the place of satellite 7, which leaves 3 as the sole usable one. It
    // goes out at the first of the three epochs and is not repeated at the next two.
    ProcSHM_Push_Msg(SHM_CH_NAV, 7, &none, sizeof none);
    for (int i = 0; i < 3; ++i) Step(*Record(1010 + i, 5));
    EXPECT_EQ(g_nav.sats, (std::vector<int>{3}));

    // ONCHANGED gives nothing per epoch and one log per new ephemeris.
    Out(16);
    g_nav = NavSeen{};
    g_subs.clear();
    Subscribe(17, 44, 1);
    g_subs.back().trigger = 1;
    Step(*Record(1020, 5));
    EXPECT_TRUE(g_nav.sats.empty());
    // New ephemerides are announced as 1100 plus the satellite number, so 1103 is satellite 3. The
    // log is sent by this signal and not by the epoch before it.
    ProcPackDist(hal_, SI_QUEUE, 1103);
    EXPECT_EQ(g_nav.sats, (std::vector<int>{3}));
    EXPECT_EQ(Out(16).size(), 1u);
}

TEST_F(NavPack, ChangedDataReachesTheSubscribedRows) {
    Port(16, kTxNovatel);
    Subscribe(17, 66, 1);
    Subscribe(17, 69, 0);
    Subscribe(17, 51, 2);
    int prn = 0;
    ASSERT_EQ(satsys(60, &prn), SYS_GAL);
    Eph(60, 500);
    // Satellite 60 is a Galileo one, as asserted above, and both Galileo rows receive the same
    // record in subscription order. The almanac row 51 must stay out.
    ProcPackDist(hal_, SI_QUEUE, 1160);
    EXPECT_EQ(g_nav.logs, (std::vector<int>{66, 69}));
    EXPECT_EQ(g_nav.sats, (std::vector<int>{60, 60}));

    g_nav = NavSeen{};
    int16_t five = 5;
    // Almanacs are stored at satellite number minus one, so entry 4 is satellite 5, and the signal
    // 1305 is 1300 plus that number. The count of 1 below shows that the other, empty entries are
    // not handed on.
    std::memcpy(hal_->almanac[4], &five, sizeof five);
    ProcPackDist(hal_, SI_QUEUE, 1305);
    EXPECT_EQ(g_nav.logs, (std::vector<int>{51}));
    EXPECT_EQ(g_nav.sats, (std::vector<int>{5}));
    EXPECT_EQ(g_nav.lastCount, 1);
    // A system without these logs sends nothing.
    g_nav = NavSeen{};
    ProcPackDist(hal_, SI_QUEUE, 1101 + 40);
    EXPECT_TRUE(g_nav.logs.empty());
}

// The real navigation-data rows: what a subscriber receives, read back by the
// independent frame reader.
class NavLogsPack : public Pack {
  protected:
    void SetUp() override {
        Pack::SetUp();
        ProcPackDist_ResetRoundRobin();
        ASSERT_EQ(Str_Open(&hal_->streams[16], STR_MEMBUF, 3, "m::1000000"), 1);
        hal_->streams[16].portId = 17;
        hal_->streams[16].txMode = kTxNovatel;
    }
    // Unlike the Eph of NavPack, this one also fills the clock time, the week, the toe in seconds
    // and the orbit size, since here the record is turned into a real log and not just noted. The
    // transmission time is 10 s before toe.
    void Eph(int sat, double toe) {
        Ephemeris e{};
        e.sat = static_cast<int16_t>(sat);
        e.toe = gpst2time(kWeek, toe);
        e.ttr = gpst2time(kWeek, toe - 10);
        e.toc = e.toe;
        e.toeSeconds = toe;
        e.week = kWeek;
        e.semiMajorAxis = 26.56e6;
        ProcSHM_Push_Msg(SHM_CH_NAV, sat, &e, sizeof e);
    }
    // Frames of the text out of the port, one per "#" (or "%") to the next.
    std::vector<std::string> Frames() {
        // Empties the port and cuts its text after each CR LF, which stays with its frame. A rest
        // without a line end is dropped, so a log cut short shows up as a missing frame.
        std::string all = Out(16);
        std::vector<std::string> frames;
        for (size_t p = 0; p < all.size();) {
            size_t e = all.find("\r\n", p);
            if (e == std::string::npos) break;
            frames.push_back(all.substr(p, e + 2 - p));
            p = e + 2;
        }
        return frames;
    }
    static std::string NameOf(const std::string& frame) { return frame.substr(1, frame.find(',') - 1); }
    // Reads the number after the ';' and stops at the next comma. Text that is not a number reads
    // as 0, so where 0 is the expected value the character has to be checked as well.
    static int FirstField(const std::string& frame) { return std::atoi(frame.c_str() + frame.find(';') + 1); }
};

TEST_F(NavLogsPack, ChangedAndPeriodicNavigationLogs) {
    LogSubscription sub{};
    sub.active = 1;
    sub.port = 17;
    sub.format = 1;
    sub.trigger = 1;  // ONCHANGED
    for (int row : {44, 66, 69, 51, 89}) {
        sub.logIndex = static_cast<uint16_t>(row);
        g_subs.push_back(sub);
    }
    Eph(7, 1000);
    ProcPackDist(hal_, SI_QUEUE, 1107);
    auto f = Frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(NameOf(f[0]), "GPSEPHEMA");
    EXPECT_EQ(FirstField(f[0]), 7);
    auto check = NovatelCheck({f[0]});
    EXPECT_EQ(JsonField(check[0], "crc_ok"), "true") << f[0];

    int prn = 0;
    ASSERT_EQ(satsys(60, &prn), SYS_GAL);
    Eph(60, 500);
    ProcPackDist(hal_, SI_QUEUE, 1160);
    f = Frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(NameOf(f[0]), "GALEPHEMERISA");
    EXPECT_EQ(NameOf(f[1]), "GALINAVEPHEMERISA");
    // The log carries the number within the Galileo system, prn, and not the receiver's own
    // satellite number 60.
    EXPECT_EQ(FirstField(f[1]), prn);

    Almanac a{};
    a.sat = 5;
    // 0x1FF is 511, more than eight bits can hold. The log must show 255.
    a.health = 0x1FF;
    a.week = kWeek;
    std::memcpy(hal_->almanac[4], &a, sizeof a);
    ProcPackDist(hal_, SI_QUEUE, 1305);
    f = Frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(NameOf(f[0]), "ALMANACA");
    EXPECT_NE(f[0].find(",SATTIME,"), std::string::npos) << f[0];
    EXPECT_NE(f[0].find(";1,5,2300,"), std::string::npos) << f[0];
    EXPECT_NE(f[0].find(",255,0*"), std::string::npos) << f[0];

    IonUtcRecord ion{};
    ion.utcGps.leapNow = 18.0;
    ion.utcGps.leapWeek = 137.0;
    // The ionosphere and UTC record is stored under key 0 of the channel whose other keys are
    // satellite numbers, and is announced as 1299. Its leap second values are floating point
    // numbers but must be printed as whole ones, 137 and 18.
    ProcSHM_Push_Msg(SHM_CH_NAV, 0, &ion, sizeof ion);
    ProcPackDist(hal_, SI_QUEUE, 1299);
    f = Frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(NameOf(f[0]), "IONUTCA");
    EXPECT_NE(f[0].find(",137,0,18,0,0*"), std::string::npos) << f[0];

    // Periodic: one ephemeris per due call, in round robin; the binary almanac
    // subscription sends nothing and stays.
    g_subs.clear();
    Subscribe(17, 44, 1);
    Subscribe(17, 51, 2);
    // Satellite 7 is still in the shared channel from the first part of the test, so adding 3
    // makes two satellites for the round robin.
    Eph(3, 1000);
    for (int i = 0; i < 4; ++i) Step(*Record(1000 + i, 5));
    std::vector<int> sats;
    for (const std::string& fr : Frames()) {
        EXPECT_EQ(NameOf(fr), "GPSEPHEMA");
        sats.push_back(FirstField(fr));
    }
    EXPECT_EQ(sats, (std::vector<int>{3, 7, 3, 7}));
    EXPECT_EQ(g_subs.size(), 2u);
}

// An almanac log asked ONCE while the receiver holds none goes out with a count of none;
// a periodic one stays silent until there is an almanac.
TEST_F(NavLogsPack, AlmanacOnceWithNoneGoesOutEmpty) {
    g_subs.clear();
    Subscribe(17, 51, 1);
    g_subs.back().trigger = 4;  // ONCE
    Subscribe(17, 57, 1);       // GLOALMANAC, every epoch
    Step(*Record(1000, 5));
    const std::vector<std::string> f = Frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(NameOf(f[0]), "ALMANACA");
    EXPECT_EQ(FirstField(f[0]), 0);
    // FirstField also gives 0 for an empty or unreadable field, so this makes sure that a real '0'
    // is printed as the count.
    EXPECT_EQ(f[0][f[0].find(';') + 1], '0') << f[0];
}

// A port that echoes another's input (WIND) takes no logs: neither a new
// ephemeris nor an IMU-rate record reaches it, where a plain port gets both.
TEST_F(NavLogsPack, WindEchoPortTakesNeitherNewDataNorImuRateLogs) {
    LogSubscription sub{};
    sub.active = 1;
    sub.port = 17;
    sub.format = 1;
    sub.trigger = 1;  // ONCHANGED
    sub.logIndex = 44;
    g_subs.push_back(sub);
    sub.trigger = 0;
    sub.logIndex = 261;  // RAWIMU
    g_subs.push_back(sub);
    // The plain port comes first and proves that both signals do produce logs with these
    // subscriptions. The empty result of the second pass is then due to the echo setting. The
    // ephemeris and the IMU record are supplied anew in each pass.
    for (int echo : {0, 1}) {
        SCOPED_TRACE(echo);
        hal_->streams[16].echo = echo;
        Eph(7, 1000);
        ProcPackDist(hal_, SI_QUEUE, 1107);
        RawImuRecord raw{};
        raw.week = kWeek;
        raw.sow = 1000.005;
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueRawImuId, &raw, sizeof raw), 1);
        ProcPackDist(hal_, SI_QUEUE, 1009);
        std::vector<std::string> names;
        for (const std::string& f : Frames()) names.push_back(NameOf(f));
        const std::vector<std::string> want =
            echo ? std::vector<std::string>{} : std::vector<std::string>{"GPSEPHEMA", "RAWIMUA"};
        EXPECT_EQ(names, want);
    }
}

TEST(NavPackagers, BdsAlmanacOwnFormOnlyForItsRow) {
    Almanac a{};
    a.sat = static_cast<int16_t>(satno(SYS_CMP, 6));
    a.semiMajorAxis = 2.79e7;
    LogSubscription sub{};
    sub.logIndex = 32;
    sub.format = 1;
    LogHeaderInfo hd{};
    hd.messageId = 1584;
    std::vector<uint8_t> out(kPackOutSize, 0);
    // Row 32 is not the row of this form, so the packager returns 0 and leaves the buffer alone;
    // the zero fill above makes a stray first byte visible. The same almanac under row 38 gives
    // the log.
    EXPECT_EQ(PtlNovatelPackage_BDSALMANAC(&sub, out.data(), &hd, &a), 0);
    EXPECT_EQ(out[0], 0);
    sub.logIndex = 38;
    const int n = PtlNovatelPackage_BDSALMANAC(&sub, out.data(), &hd, &a);
    ASSERT_GT(n, 0);
    // The packager changes the caller's header: status 10 is printed as SATTIME. The body begins
    // with the number within BeiDou, 6, and not with the value satno gave.
    EXPECT_EQ(hd.timeStatus, 10u);
    const std::string s(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
    EXPECT_EQ(s.rfind("#BDSALMANACA,", 0), 0u) << s;
    EXPECT_NE(s.find(",SATTIME,"), std::string::npos) << s;
    EXPECT_NE(s.find(";6,"), std::string::npos) << s;
    sub.format = 2;
    EXPECT_EQ(PtlNovatelPackage_BDSALMANAC(&sub, out.data(), &hd, &a), kBdsAlmanacFrameLen);
}

TEST(RtcmRoundRobin, ValidityAndNextSatellite) {
    auto rtcm = std::make_unique<RtcmControl>();
    std::memset(rtcm.get(), 0, sizeof *rtcm);
    std::vector<Ephemeris> eph(kMaxSat);
    std::vector<GloEphemeris> geph(kNSatGlo);
    rtcm->navigation.eph = eph.data();
    rtcm->navigation.n = rtcm->navigation.nmax = kMaxSat;
    rtcm->navigation.geph = geph.data();
    rtcm->navigation.ng = rtcm->navigation.ngmax = kNSatGlo;
    rtcm->epochTime = gpst2time(kWeek, 1000);
    // Writes the entry at satellite number minus one, as the lookup expects. With the epoch at
    // 1000 s, a toe of 7000 s is 6,000 s away and still usable, while 9000 s is 8,000 s away and
    // too far.
    auto set = [&](int sat, double toe, int health) {
        eph[sat - 1].sat = static_cast<int16_t>(sat);
        eph[sat - 1].toe = gpst2time(kWeek, toe);
        eph[sat - 1].health = static_cast<int16_t>(health);
    };
    set(3, 1000, 0);
    set(5, 1000, 1);  // unhealthy
    set(7, 9000, 0);  // too old
    set(12, 7000, 0);
    eph[20].sat = 30;  // entry of another satellite
    // Expected answers: 1 is usable, 2 unhealthy, 0 too far in time, and -1 no entry for that
    // satellite. The last covers an entry that holds another satellite (21), one never filled (1),
    // and numbers outside the table (0 and 199).
    const struct {
        int sat, want;
    } valid[] = {{3, 1}, {5, 2}, {7, 0}, {12, 1}, {21, -1}, {1, -1}, {0, -1}, {199, -1}};
    for (auto v : valid)
        EXPECT_EQ(ProcPackDist_CheckEphValid(&rtcm->navigation, v.sat, rtcm->epochTime), v.want) << v.sat;
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) order.push_back(ProcPackDist_Protocol_GetNextSat(rtcm.get(), SYS_GPS));
    // Satellites 5 and 7 are passed over, and after 12 the search wraps round to 3. A system
    // without a usable ephemeris gives 0, which is no satellite number.
    EXPECT_EQ(order, (std::vector<int>{3, 12, 3, 12}));
    EXPECT_EQ(ProcPackDist_Protocol_GetNextSat(rtcm.get(), SYS_GAL), 0);
    EXPECT_EQ(ProcPackDist_Protocol_GetNextSat(rtcm.get(), 0x02), 0);
}

}  // namespace
