// The log scheduler over the subscription list: due subscriptions by port, class
// and time, the removal of served ONNEXT/ONCE entries, the first subscription of a
// port, the presence queries and the smallest INS interval; and the time rule
// against a separately written Python model over a table of periods, offsets and
// rates.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console_capture.h"
#include "gnss/gtime.h"
#include "hal/hal_state.h"
#include "ins/ins_context.h"
#include "hal/output/schedule.h"
#include "ptl/command_tables.h"
#include "run_command.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "temp_dir.h"
#include "hal_record.h"

namespace {

constexpr int kWeek = 2300;

struct Sub {
    int port, logIndex, trigger, period, offset, format = 0;
};

class Schedule : public ::testing::Test {
  protected:
    void SetUp() override {
        tracelevel(1);
        ASSERT_EQ(DBLinkInitial(), 0);
        list_ = DBLink_Get();
        dlink_emptyFF(list_);
        ProcOutCtl_ResetInsMinIntv();
        hal_.Bare();
        ins_.reset(new nav_context{});
        ins_->config.imu.rate = 100.0;  // an IMU: the fastest INS output is 100 Hz
        hal_->ins = ins_.get();
    }
    void TearDown() override {
        hal_.Release();
        dlink_emptyFF(list_);
        DBLinkDeInit(list_);
    }
    void Add(const Sub& s) {
        LogSubscription e{};
        e.active = 1;
        e.port = static_cast<uint16_t>(s.port);
        e.logIndex = static_cast<uint16_t>(s.logIndex);
        e.format = static_cast<uint8_t>(s.format);
        e.trigger = static_cast<uint8_t>(s.trigger);
        e.period = static_cast<uint16_t>(s.period);
        e.offset = static_cast<uint16_t>(s.offset);
        ASSERT_EQ(dlink_append_last(list_, &e), 0);
    }
    // The log indexes due for one pass of a port, in order.
    std::vector<int> Pass(int port, int cls, int group, GnssTime t, int rate) {
        std::vector<int> got;
        int cursor = -1;
        LogSubscription out{};
        while (ProcOutCtl_GetNextType(port, cls, group, t, rate, &cursor, &out) == 1) {
            got.push_back(out.logIndex);
            if (got.size() > 300) break;
        }
        return got;
    }
    std::vector<int> Pass(int port, double sow, int rate = 10) {
        return Pass(port, kOutClassAny, 0, gpst2time(kWeek, sow), rate);
    }
    double MinIntv() {
        double v = -1;
        EXPECT_EQ(ProcOutCtl_GetInsMinIntv(&v), 0);
        return v;
    }
    DBLink* list_ = nullptr;
    HalRecord hal_;
    std::unique_ptr<nav_context> ins_;
};

using V = std::vector<int>;

TEST_F(Schedule, OnTimeOffsetsPeriodZeroAndTheZeroTime) {
    Add({5, 10, kTrigOnTime, 1000, 0});
    Add({5, 11, kTrigOnTime, 0, 0});          // every call
    Add({5, 12, kTrigOnTime, 60000, 30000});  // once a minute, 30 s in
    Add({5, 13, kTrigOnNew, 0, 0});
    Add({6, 14, kTrigOnTime, 1000, 0});  // another port
    EXPECT_EQ(Pass(5, 0.0), (V{10, 11, 13}));
    EXPECT_EQ(Pass(5, 0.1), (V{11, 13}));
    EXPECT_EQ(Pass(5, 29.0), (V{10, 11, 13}));  // offset 30 s beyond the millisecond of week: not yet
    EXPECT_EQ(Pass(5, 30.0), (V{10, 11, 12, 13}));
    EXPECT_EQ(Pass(5, 90.0), (V{10, 11, 12, 13}));
    EXPECT_EQ(Pass(6, 0.0), (V{14}));
    // The zero time (before the GPS epoch) is millisecond 0: offset 0 always due,
    // a non-zero offset never.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Pass(5, kOutClassAny, 0, GnssTime{}, 10), (V{10, 11, 13}));
    // Tolerance is half an output interval in floating point: at 3 Hz 166.67 ms.
    EXPECT_EQ(Pass(5, 1.166, 3), (V{10, 11, 13}));
    EXPECT_EQ(Pass(5, 1.167, 3), (V{11, 13}));
    EXPECT_EQ(Pass(5, 0.834, 3), (V{10, 11, 13}));
    // At 10 Hz: 50 ms after a second is due, 50 ms before it is not.
    EXPECT_EQ(Pass(5, 1.05), (V{10, 11, 13}));
    EXPECT_EQ(Pass(5, 0.95), (V{11, 13}));
    // Nothing for a rate below 1, a missing cursor or record.
    EXPECT_EQ(Pass(5, 0.0, 0), V{});
    int cursor = -1;
    LogSubscription out{};
    EXPECT_EQ(ProcOutCtl_GetNextType(5, kOutClassAny, 0, GnssTime{}, 10, nullptr, &out), 0);
    EXPECT_EQ(ProcOutCtl_GetNextType(5, kOutClassAny, 0, GnssTime{}, 10, &cursor, nullptr), 0);
}

TEST_F(Schedule, ClassesByLogIndexAndGroup) {
    const struct {
        int index, group, cls;
    } rows[] = {{0, 0, 24},   {189, 3, 24}, {190, 0, 26}, {190, 1, 26}, {254, 1, 26}, {255, 1, 0},
                {255, 2, 26}, {260, 2, 26}, {261, 3, 26}, {273, 3, 26}, {274, 3, 0},  {274, 4, 26},
                {278, 5, 26}, {288, 5, 26}, {289, 5, 0},  {291, 0, 26}, {291, 6, 0},  {292, 0, 11},
                {336, 0, 11}, {337, 0, 0},  {-1, 0, 0}};
    for (auto r : rows)
        EXPECT_EQ(ProcOutCtl_GetProtocolType(r.index, r.group), r.cls) << r.index << " " << r.group;

    for (int i : {42, 200, 262, 280, 290, 300, 400}) Add({5, i, kTrigOnNew, 0, 0});
    const GnssTime t = gpst2time(kWeek, 1.0);
    EXPECT_EQ(Pass(5, kOutClassNovatel, 3, t, 1), (V{42}));
    EXPECT_EQ(Pass(5, kOutClassIns, 3, t, 1), (V{262}));
    EXPECT_EQ(Pass(5, kOutClassIns, 0, t, 1), (V{200, 262, 280, 290}));
    EXPECT_EQ(Pass(5, kOutClassIns, 5, t, 1), (V{280}));
    EXPECT_EQ(Pass(5, kOutClassRtcm, 0, t, 1), (V{300}));
    EXPECT_EQ(Pass(5, kOutClassAny, 0, t, 1), (V{42, 200, 262, 280, 290, 300, 400}));  // 15 takes every entry
    EXPECT_EQ(Pass(24, kOutClassAny, 0, t, 1), V{});  // 24 is no wildcard here
}

TEST_F(Schedule, ServedOnNextAndOnceLeaveInTheSamePass) {
    Add({5, 20, kTrigOnce, 0, 0});
    Add({5, 21, kTrigOnce, 0, 0});
    Add({6, 22, kTrigOnNext, 0, 0});
    Add({5, 23, kTrigOnNext, 0, 0});
    Add({5, 24, kTrigOnTime, 1000, 0});
    EXPECT_EQ(Pass(5, 0.0), (V{20, 21, 23, 24}));
    EXPECT_EQ(Pass(5, 1.0), (V{24}));
    EXPECT_EQ(dlink_size(list_), 2);
    EXPECT_EQ(Pass(6, 0.0), (V{22}));
    EXPECT_EQ(Pass(6, 0.0), V{});
    // The cursor after a removal points before the entry that took the place.
    Add({5, 25, kTrigOnce, 0, 0});
    int cursor = -1;
    LogSubscription out{};
    ASSERT_EQ(ProcOutCtl_GetNextType(5, kOutClassAny, 0, gpst2time(kWeek, 0.5), 10, &cursor, &out), 1);
    EXPECT_EQ(out.logIndex, 25);
    EXPECT_EQ(cursor, 0);  // entry 24 was 0, entry 25 was 1, now removed
}

// The output tasks' walk: a served entry leaves when the caller says it was served,
// and stays for the next pass when it was not; what a command did to it in between
// (removed it, asked it ONTIME) stands.
TEST_F(Schedule, ServedEntriesLeaveWhenTheCallerServedThem) {
    Add({5, 20, kTrigOnce, 0, 0});
    Add({5, 21, kTrigOnTime, 0, 0});
    Add({5, 22, kTrigOnNext, 0, 0});
    Add({5, 23, kTrigOnce, 0, 0});
    Add({5, 24, kTrigOnce, 0, 0});
    // Serves every entry but 22; 23 is made ONTIME and 24 removed by commands
    // while their logs are built.
    auto pass = [&](double sow) {
        V got;
        int cursor = -1;
        LogSubscription out{};
        while (ProcOutCtl_GetNextDue(5, kOutClassAny, 0, gpst2time(kWeek, sow), 10, &cursor, &out) == 1 &&
               got.size() < 10) {
            got.push_back(out.logIndex);
            if (out.logIndex == 22) continue;
            LogSubscription now = out;
            if (out.logIndex == 23) {
                now.trigger = kTrigOnTime;
                dlink_append_last(list_, &now);
            }
            if (out.logIndex == 24) dlink_deleteFF(list_, &now);
            ProcOutCtl_Served(&out, &cursor);
        }
        return got;
    };
    EXPECT_EQ(pass(0.0), (V{20, 21, 22, 23, 24}));
    EXPECT_EQ(Pass(5, 0.1), (V{21, 22, 23})) << "22 waits; 23 stays as the command made it";
}

TEST_F(Schedule, FirstSubscriptionOfAPortAndPresence) {
    Add({7, 30, kTrigOnce, 0, 0});
    Add({5, 30, kTrigOnce, 0, 0});
    Add({5, 31, kTrigOnTime, 1000, 0});
    LogSubscription out{};
    // Port 24 matches the first subscription of any port; the removal takes only it.
    EXPECT_EQ(ProcOutCtl_GetOutputEnable(24, 30, 1, &out), 1);
    EXPECT_EQ(out.port, 7);
    EXPECT_EQ(ProcOutCtl_GetOutputEnable(7, 30, 0, nullptr), 0);
    EXPECT_EQ(ProcOutCtl_GetOutputEnable(5, 30, 0, &out), 1);
    EXPECT_EQ(out.port, 5);
    EXPECT_EQ(ProcOutCtl_GetOutputEnable(5, 31, 1, &out), 1);  // ONTIME stays
    EXPECT_EQ(out.period, 1000);
    EXPECT_EQ(ProcOutCtl_GetOutputEnable(5, 31, 0, nullptr), 1);
    EXPECT_EQ(ProcOutCtl_GetOutputEnable(6, 31, 0, nullptr), 0);

    // Presence: group 0 here covers 190-290, group 3 is 261-273, odometer 160-165.
    const struct {
        int index, group, present;
    } rows[] = {{291, 0, 0}, {290, 0, 1}, {290, 5, 0}, {261, 3, 1}, {273, 3, 1}, {274, 3, 0},
                {274, 4, 1}, {255, 2, 1}, {254, 1, 1}, {200, 6, 0}, {200, -1, 0}};
    for (auto r : rows) {
        dlink_emptyFF(list_);
        Add({9, r.index, kTrigOnTime, 1000, 0});
        EXPECT_EQ(ProcOutCtl_GetInsOutputState(24, r.group), r.present) << r.index << " " << r.group;
    }
    for (int i : {159, 160, 165, 166}) {
        dlink_emptyFF(list_);
        Add({9, i, kTrigOnNew, 0, 0});
        EXPECT_EQ(ProcOutCtl_GetRawDMIOutputState(24), i >= 160 && i <= 165 ? 1 : 0) << i;
    }
}

TEST_F(Schedule, SmallestInsInterval) {
    EXPECT_DOUBLE_EQ(MinIntv(), 1.0);  // no INS subscription
    Add({5, 200, kTrigOnTime, 200, 0});
    EXPECT_DOUBLE_EQ(MinIntv(), 0.2);
    Add({5, 201, kTrigOnTime, 300, 0});
    EXPECT_DOUBLE_EQ(MinIntv(), 0.2);
    Add({5, 202, kTrigOnTime, 2000, 0});
    LogSubscription gone{};
    gone.active = 1;
    gone.port = 5;
    gone.logIndex = 200;
    ASSERT_EQ(dlink_deleteFF(list_, &gone), 0);
    gone.logIndex = 201;
    ASSERT_EQ(dlink_deleteFF(list_, &gone), 0);
    EXPECT_DOUBLE_EQ(MinIntv(), 0.2);  // kept while INS subscriptions remain
    dlink_emptyFF(list_);
    EXPECT_DOUBLE_EQ(MinIntv(), 1.0);
    Add({5, 202, kTrigOnTime, 2000, 0});
    EXPECT_DOUBLE_EQ(MinIntv(), 1.0);
    Add({5, 100, kTrigOnTime, 50, 0});  // not an INS log
    EXPECT_DOUBLE_EQ(MinIntv(), 1.0);

    // ONNEW/ONCHANGED: 1 / 100 Hz when the kept minimum is a whole multiple of it.
    Add({5, 203, kTrigOnChanged, 0, 0});
    EXPECT_DOUBLE_EQ(MinIntv(), 0.01);
    dlink_emptyFF(list_);
    MinIntv();
    Add({5, 204, kTrigOnTime, 333, 0});
    Add({5, 205, kTrigOnNew, 0, 0});
    EXPECT_DOUBLE_EQ(MinIntv(), 0.333);  // 33.3 intervals: not a whole number
    // Without an IMU there is no candidate; an ONTIME entry of period 0 counts as
    // ONNEW, never as an interval of 0.
    dlink_emptyFF(list_);
    MinIntv();
    Add({5, 206, kTrigOnTime, 0, 0});
    ins_->config.imu.rate = 0.0;
    EXPECT_DOUBLE_EQ(MinIntv(), 1.0);
    ins_->config.imu.rate = 100.0;
    EXPECT_DOUBLE_EQ(MinIntv(), 0.01);

    // A busy lock answers -1 at once with the trace; no address: -1.
    double v = 7;
    EXPECT_EQ(ProcOutCtl_GetInsMinIntv(nullptr), -1);
    ASSERT_EQ(semTake(list_->lock, NO_WAIT), OK);
    {
        ConsoleCapture console;
        EXPECT_EQ(ProcOutCtl_GetInsMinIntv(&v), -1);
        EXPECT_TRUE(console.has("ProcOutCtl_GetInsMinIntv try lock fail\n")) << console.text();
    }
    semGive(list_->lock);
    EXPECT_EQ(v, 7);
}

TEST_F(Schedule, NoListMeansNothingDue) {
    Add({5, 10, kTrigOnNew, 0, 0});
    DBLinkDeInit(list_);
    double v = 0;
    EXPECT_EQ(Pass(5, 0.0), V{});
    EXPECT_EQ(ProcOutCtl_GetOutputEnable(24, 10, 0, nullptr), 0);
    EXPECT_EQ(ProcOutCtl_GetInsMinIntv(&v), -1);
    ASSERT_EQ(DBLinkInitial(), 0);
}

// The time rule against the Python model: the same table of subscriptions and
// asks, the exact set of (ask, log) due.
TEST_F(Schedule, OnTimeRuleMatchesTheModel) {
    const Sub subs[] = {
        {17, 1, kTrigOnTime, 1000, 0},      {17, 2, kTrigOnTime, 200, 0},
        {17, 3, kTrigOnTime, 1000, 500},    {17, 4, kTrigOnTime, 3000, 250},
        {17, 5, kTrigOnTime, 0, 0},         {17, 6, kTrigOnTime, 333, 0},
        {17, 7, kTrigOnTime, 50, 0},        {17, 8, kTrigOnTime, 100, 30},
        {17, 9, kTrigOnTime, 65535, 65535}, {17, 10, kTrigOnTime, 1000, 999},
        {17, 11, kTrigOnTime, 10, 5},       {17, 12, kTrigOnTime, 0, 400},
        {17, 200, kTrigOnTime, 500, 0},     {17, 262, kTrigOnTime, 100, 0},
        {17, 300, kTrigOnTime, 1000, 0},    {17, 340, kTrigOnTime, 1000, 0},
        {18, 1, kTrigOnTime, 2000, 1000},   {18, 2, kTrigOnTime, 250, 125},
        {18, 3, kTrigOnTime, 7, 3},         {18, 4, kTrigOnTime, 60000, 0},
        {18, 5, kTrigOnTime, 1500, 700},
    };
    for (const Sub& s : subs) Add(s);
    struct Ask {
        int port, cls, group, rate, week;
        std::string sow;
    };
    std::vector<Ask> asks;
    const int rates[] = {1, 2, 3, 4, 5, 7, 10, 20, 50, 100};
    char text[64];
    for (int rate : rates) {
        for (int k = 0; k < 4 * rate; ++k) {  // four seconds of epochs at the rate, ms-rounded
            std::snprintf(text, sizeof text, "%.4f", 345598.0 + k / static_cast<double>(rate));
            for (int port : {17, 18}) asks.push_back({port, 15, 0, rate, kWeek, text});
        }
        // Just inside and just outside half an interval around whole seconds.
        const double tol = 500.0 / rate;
        for (double ms : {tol, tol - 1, tol + 1, 1000 - tol, 1000 - tol - 1, 1000 - tol + 1, tol + 0.4}) {
            std::snprintf(text, sizeof text, "%.4f", 345600.0 + ms / 1000.0);
            for (int cls : {15, 24, 26, 11}) asks.push_back({17, cls, cls == 26 ? 3 : 0, rate, kWeek, text});
        }
        // Early in the week (offsets beyond the millisecond) and the zero time.
        for (const char* sow : {"0.0000", "0.3000", "0.4000", "1.0000", "65.5350", "65.5360"})
            asks.push_back({17, 15, 0, rate, kWeek, sow});
        asks.push_back({17, 15, 1, rate, -1, "0"});
        asks.push_back({18, 15, 0, rate, -1, "0"});
    }
    asks.push_back({17, 15, 0, 0, kWeek, "345600.0000"});

    TempDir dir;
    const std::string path = dir.file("ontime.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (const Sub& s : subs)
        std::fprintf(f, "sub %d %d %d %d %d\n", s.port, s.logIndex, s.trigger, s.period, s.offset);
    std::string ours;
    for (size_t i = 0; i < asks.size(); ++i) {
        const Ask& a = asks[i];
        std::fprintf(f, "ask %zu %d %d %d %d %d %s\n", i, a.port, a.cls, a.group, a.rate, a.week,
                     a.sow.c_str());
        const GnssTime t = a.week < 0 ? GnssTime{} : gpst2time(a.week, std::strtod(a.sow.c_str(), nullptr));
        for (int index : Pass(a.port, a.cls, a.group, t, a.rate))
            ours += std::to_string(i) + " " + std::to_string(index) + "\n";
    }
    std::fclose(f);
    int status = -1;
    const std::string model = commandOutput(
        "/usr/bin/python3 " + std::string(RCV_SOURCE_DIR) + "/tests/hal/tools/ontime_model.py " + path,
        &status);
    ASSERT_EQ(status, 0) << model;
    EXPECT_GT(ours.size(), 1000u);
    EXPECT_EQ(ours, model);
    EXPECT_EQ(dlink_size(list_), static_cast<int>(std::size(subs)));  // ONTIME entries stay
}

}  // namespace
