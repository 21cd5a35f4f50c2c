// The IMU chain, odometer and event values through the packing dispatch: records
// on queues 1009, 1010, 1011 and 1006 with value 1009 give KXRAWIMU / $GPIMU,
// RAWIMU, CORRIMUDATA and IMURATEPVA in that order; 1015 gives RAWDMI and KXRAWDMI;
// 1016 gives MARK2TIME; 1005 gives the timed INSPVA.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/hal_state.h"
#include "hal/output/schedule.h"
#include "runtime/dlink.h"
#include "hal/output/pack.h"
#include "hal/output/send.h"
#include "ipc/kxipc.h"
#include "dispatch_fixture.h"
#include "ptl/ins_logs.h"
#include "ptl/novatel_oracle.h"
#include "ptl/sensor_records.h"
#include "runtime/trace.h"
#include "source/imu_sample.h"

using namespace module_test;

namespace {

class InsDispatch : public DispatchFixture {};

}  // namespace

TEST_F(InsDispatch, ImuChainInOrder) {
    for (auto [row, format] : {std::pair{275, 0}, {274, 0}, {261, 1}, {255, 1}, {278, 1}})
        Subscribe(row, format);
    ImuSample s{};
    s.imuType = 12;
    s.week = 2300;
    s.sow = 100.005;
    s.readTick = 55.5;
    RawImuRecord raw{};
    raw.week = 2300;
    raw.sow = 100.005;
    CorrImuRecord corr{};
    corr.week = 2300;
    corr.sow = 100.005;
    InsPvaRecord pva{};
    pva.week = 2300;
    pva.sow = 100.005;
    pva.insStatus = 3;
    pva.timed = 0;
    InsPva_SetPoint(&pva, kPtLat, 0.6);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueImuOutId, &s, sizeof s), 1);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueRawImuId, &raw, sizeof raw), 1);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueCorrImuId, &corr, sizeof corr), 1);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueuePvaSampleId, &pva, sizeof pva), 1);
    ProcPackDist(hal_, SI_QUEUE, 1009);
    const std::string out = Out();
    const size_t kx = out.find("\xaa\x22\xaa\x55"), gp = out.find("$GPIMU,"), ri = out.find("#RAWIMUA,"),
                 ci = out.find("#CORRIMUDATAA,"), pv = out.find("#IMURATEPVAA,");
    EXPECT_EQ(kx, 0u);
    ASSERT_NE(gp, std::string::npos);
    EXPECT_EQ(gp, 82u);
    ASSERT_NE(ri, std::string::npos);
    ASSERT_NE(ci, std::string::npos);
    ASSERT_NE(pv, std::string::npos);
    EXPECT_LT(gp, ri);
    EXPECT_LT(ri, ci);
    EXPECT_LT(ci, pv);
    // The IMURATEPVA frame carries the row's message id in its name only; its CRC holds.
    const std::string frame = out.substr(pv, out.find("\r\n", pv) + 2 - pv);
    const auto check = NovatelCheck({frame});
    EXPECT_EQ(JsonField(check[0], "crc_ok"), "true") << frame;
}

TEST_F(InsDispatch, OdometerEventAndTimedInsValues) {
    Subscribe(160, 1);
    Subscribe(163, 1);
    Subscribe(169, 1);
    Subscribe(202, 1);
    DmiRecord d{};
    d.time = gpst2time(2300, 10.0);
    d.present = 0x3;
    d.value[0] = 7;
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueDmiId, &d, sizeof d), 1);
    ProcPackDist(hal_, SI_QUEUE, 1015);
    std::string out = Out();
    EXPECT_EQ(out.rfind("#RAWDMIA,", 0), 0u) << out;
    EXPECT_NE(out.find("#KXRAWDMIA,"), std::string::npos);
    EventMark m{};
    m.time = gpst2time(2300, 11.25);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueEventId, &m, sizeof m), 1);
    ProcPackDist(hal_, SI_QUEUE, 1016);
    out = Out();
    EXPECT_EQ(out.rfind("#MARK2TIMEA,", 0), 0u) << out;
    EXPECT_NE(out.find(";2300,11.250000000,"), std::string::npos) << out;
    InsPvaRecord pva{};
    pva.week = 2300;
    pva.sow = 12.05;
    pva.timed = 1;
    pva.resultMs = 50;
    pva.insStatus = 3;
    InsPva_SetPoint(&pva, kPtLat, 0.6);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueuePvaTimedId, &pva, sizeof pva), 1);
    ProcPackDist(hal_, SI_QUEUE, 1005);
    out = Out();
    EXPECT_EQ(out.rfind("%INSPVASA,2300,12.050;2300,12.050000000,", 0), 0u) << out;
}

// An INS record without a time or without a solution gives no position log (as
// BESTPOS before the first fix): the INS inactive (no result, or none of the
// instant), week 0, or still at 0 N 0 E on the ellipsoid.
TEST_F(InsDispatch, InsLogsLeaveOutRecordsWithoutATimeOrASolution) {
    Subscribe(199, 1);
    struct Case {
        const char* name;
        int status, week;
        double lat, lon, hgt;
        bool sent;
    } cases[] = {
        {"a solution", 3, 2300, 0.6, 2.0, 50.0, true},
        {"INS_INACTIVE with a stale position", 0, 2300, 0.6, 2.0, 50.0, false},
        {"no time", 3, 0, 0.6, 2.0, 50.0, false},
        {"aligned, no position yet", 7, 2300, 0.0, 0.0, 0.0, false},
        {"on the equator at the meridian", 6, 2300, 0.0, 0.0, 12.0, true},
    };
    double sow = 20.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InsPvaRecord pva{};
        pva.week = c.week;
        pva.sow = sow += 0.1;
        pva.timed = 1;
        pva.insStatus = c.status;
        InsPva_SetPoint(&pva, kPtLat, c.lat);
        InsPva_SetPoint(&pva, kPtLon, c.lon);
        InsPva_SetPoint(&pva, kPtHgt, c.hgt);
        ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueuePvaTimedId, &pva, sizeof pva), 1);
        ProcPackDist(hal_, SI_QUEUE, 1005);
        const std::string out = Out();
        EXPECT_EQ(out.find("#INSPVAA,") != std::string::npos, c.sent) << out;
    }
}

// The scheduler is asked at a sensor record's own time for the raw and corrected
// IMU records and the event marks, so that an ONTIME log takes the record at each
// period (at time zero every record was due: RAWIMUA ONTIME 1 gave every sample);
// the IMU sample and the odometer record are asked at time zero.
TEST_F(InsDispatch, SensorRecordsAreScheduledAtTheirOwnTime) {
    static std::vector<std::pair<int, GnssTime>> asked;  // (group, time) per record
    asked.clear();
    ProcOutCtl_SetStandIn(
        [](int port, int, int group, GnssTime t, int, int* cursor, LogSubscription*) {
            if (port == 17 && *cursor == -1) asked.emplace_back(group, t);
            return 0;
        },
        [](int, int, int, LogSubscription*) { return 0; });
    ImuSample s{};
    s.week = 2300;
    s.sow = 100.005;
    RawImuRecord raw{};
    raw.week = 2300;
    raw.sow = 100.005;
    CorrImuRecord corr{};
    corr.week = 2300;
    corr.sow = 100.015;
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueImuOutId, &s, sizeof s), 1);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueRawImuId, &raw, sizeof raw), 1);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueCorrImuId, &corr, sizeof corr), 1);
    ProcPackDist(hal_, SI_QUEUE, 1009);
    DmiRecord d{};
    d.time = gpst2time(2300, 10.0);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueDmiId, &d, sizeof d), 1);
    ProcPackDist(hal_, SI_QUEUE, 1015);
    EventMark m{};
    m.time = gpst2time(2300, 11.25);
    ASSERT_EQ(ProcDATA_Push_Msg(hal_->dataQueue, kDataQueueEventId, &m, sizeof m), 1);
    ProcPackDist(hal_, SI_QUEUE, 1016);
    const GnssTime zero{};
    struct Want {
        int group;
        GnssTime t;
    } want[] = {{4, zero},
                {3, gpst2time(2300, 100.005)},
                {2, gpst2time(2300, 100.015)},
                {0, zero},
                {0, gpst2time(2300, 11.25)}};
    // The IMU chain also asks for its INS epoch (group 5, no record here): not listed.
    std::erase_if(asked, [](const auto& a) { return a.first == 5 || a.first == 1; });
    ASSERT_EQ(asked.size(), std::size(want));
    for (size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(asked[i].first, want[i].group);
        EXPECT_EQ(asked[i].second.time, want[i].t.time);
        EXPECT_DOUBLE_EQ(asked[i].second.sec, want[i].t.sec);
    }
}
