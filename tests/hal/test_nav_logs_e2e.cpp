// End to end for the navigation-data logs over TCP: the module in this process with
// ephemerides and ionosphere/UTC in shared channel 6 and almanacs in the receiver
// state, ICOM1 as a TCP server on the loopback address; the new-data values
// signalled to tPack, the LOG command's immediate answer, and the ephemeris round
// robin under the MainApp stand-in's solutions.  Every frame goes through the
// independent frame reader (tests/ptl/tools/novatel_check.py) for its CRC.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ptl/novatel_oracle.h"
#include "hal/hal_state.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "ipc/kxipc.h"
#include "runtime/dlink.h"
#include "hal/startup.h"
#include "module_e2e.h"
#include "platform/settings.h"
#include "run_command.h"
#include "runtime/trace.h"
#include "time_from_road.h"

using namespace module_test;

namespace {

const char* const kEcef = "-2694685.0 -4293642.0 3857878.0";

class NavLogsEndToEnd : public ModuleEndToEnd {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(OpenCom2(/*raw=*/false));
        ASSERT_NO_FATAL_FAILURE(ServerPort(&icom1_));
        seedConfig(testConfig(TcpServer(1, icom1_)));
    }
    // The "#" frames of a stream, each checked by the independent reader.
    std::vector<std::string> Frames(const std::string& got) {
        std::vector<std::string> frames;
        for (size_t at = 0; (at = got.find('#', at)) != std::string::npos;) {
            const size_t end = got.find("\r\n", at);
            if (end == std::string::npos) break;
            frames.push_back(got.substr(at, end + 2 - at));
            at = end + 2;
        }
        if (frames.empty()) return frames;
        const std::vector<std::string> checked = NovatelCheck(frames);
        EXPECT_EQ(checked.size(), frames.size());
        for (size_t i = 0; i < checked.size(); ++i)
            EXPECT_EQ(JsonField(checked[i], "crc_ok"), "true") << frames[i];
        return frames;
    }
    static std::string Name(const std::string& f) { return f.substr(1, f.find(',') - 1); }
    static int FirstField(const std::string& f) { return std::atoi(f.c_str() + f.find(';') + 1); }
    void Eph(int sat, double toe) {
        Ephemeris e{};
        e.sat = static_cast<int16_t>(sat);
        e.toe = gpst2time(2300, toe);
        e.ttr = gpst2time(2300, toe - 10);
        e.toc = e.toe;
        e.semiMajorAxis = 2.656e7;
        ProcSHM_Push_Msg(SHM_CH_NAV, sat, &e, sizeof e);  // 0 until MainApp registers; stored all the same
    }
    int icom1_ = 0;
};

TEST_F(NavLogsEndToEnd, NewDataTheImmediateAlmanacListAndTheRoundRobin) {
    ASSERT_NO_FATAL_FAILURE(StartModule());
    HalModuleState* hal = ModuleState(hal_);
    ASSERT_NO_FATAL_FAILURE(TimeFromRoad());  // no MainApp yet: no epochs flow
    hal->config.obsInterval = 0.1;
    ASSERT_NO_FATAL_FAILURE(Connect(icom1_));
    for (const char* l :
         {"LOG GPSEPHEMA ONCHANGED", "LOG GALEPHEMERISA ONCHANGED", "LOG GALINAVEPHEMERISA ONCHANGED",
          "LOG ALMANACA ONCHANGED", "LOG IONUTCA ONCHANGED"})
        EXPECT_NE(Command(l).find("<OK"), std::string::npos) << l;

    // 1107: one GPSEPHEM to the ONCHANGED subscriber.
    Eph(7, 345600);
    ASSERT_EQ(KXIPC_SendSig(0, 49, 1107), 0);
    std::vector<std::string> f = Frames(ReadQuiet(500));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(Name(f[0]), "GPSEPHEMA");
    EXPECT_EQ(FirstField(f[0]), 7);
    // 1160: GALEPHEMERIS, then GALINAVEPHEMERIS.
    int prn = 0;
    ASSERT_EQ(satsys(60, &prn), SYS_GAL);
    Eph(60, 345600);
    ASSERT_EQ(KXIPC_SendSig(0, 49, 1160), 0);
    f = Frames(ReadQuiet(500));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(Name(f[0]), "GALEPHEMERISA");
    EXPECT_EQ(Name(f[1]), "GALINAVEPHEMERISA");
    EXPECT_EQ(FirstField(f[1]), prn);
    // 1305: that one almanac.
    Almanac alm{};
    alm.sat = 5;
    alm.week = 2300;
    alm.health = 0x1FF;
    std::memcpy(hal->almanac[4], &alm, sizeof alm);
    ASSERT_EQ(KXIPC_SendSig(0, 49, 1305), 0);
    f = Frames(ReadQuiet(500));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(Name(f[0]), "ALMANACA");
    EXPECT_NE(f[0].find(";1,5,2300,"), std::string::npos) << f[0];
    // 1299: IONUTC.
    IonUtcRecord ion{};
    ion.utcGps.leapNow = 18.0;
    ion.utcGps.leapWeek = 137.0;
    ProcSHM_Push_Msg(SHM_CH_NAV, 0, &ion, sizeof ion);
    ASSERT_EQ(KXIPC_SendSig(0, 49, 1299), 0);
    f = Frames(ReadQuiet(500));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(Name(f[0]), "IONUTCA");

    // "LOG BDSALMANACA ONCHANGED" with 63 almanacs: one whole log at once.
    for (int p = 1; p <= 63; ++p) {
        Almanac b{};
        b.sat = static_cast<int16_t>(satno(SYS_CMP, p));
        b.week = 900;
        b.semiMajorAxis = 4.2e7;
        b.eccentricity = 1e-3 * p;
        std::memcpy(hal->almanac[b.sat - 1], &b, sizeof b);
    }
    f = Frames(Command("LOG BDSALMANACA ONCHANGED"));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(Name(f[0]), "BDSALMANACA");
    EXPECT_EQ(FirstField(f[0]), 63);
    EXPECT_GT(f[0].size(), 8192u) << "longer than one encoder capacity: written whole";

    // An almanac subscription in binary sends nothing and stays; the round robin of
    // a periodic GPSEPHEM subscription gives 3, 7, 3, 7.
    EXPECT_NE(Command("LOG ALMANACB ONTIME 1").find("<OK"), std::string::npos);
    EXPECT_NE(Command("UNLOG GPSEPHEMA").find("<OK"), std::string::npos);
    EXPECT_NE(Command("LOG GPSEPHEMA ONTIME 1").find("<OK"), std::string::npos);
    Eph(3, 345600);
    const std::string script = root_ + "/script.txt";
    writeFile(script, std::string("start 2300 345600.5\nstep 0.1\ncount 40\npace realtime\nquality 5\npos ") +
                          kEcef + "\n");
    ASSERT_NO_FATAL_FAILURE(StartStandIn({"--script", script}));
    // Four seconds of epochs give four logs; a busy host may space them out
    // far beyond their second, so the read goes on until the fourth (or a
    // generous deadline), then a little longer for any log after it.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto logs = [&got] {
        int n = 0;
        for (size_t at = 0; (at = got.find("#GPSEPHEMA,", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    while (logs() < 4 && std::chrono::steady_clock::now() < deadline) got += ReadQuiet(500);
    got += ReadQuiet(1500);
    f = Frames(got);
    std::vector<int> sats;
    for (const std::string& fr : f)  // (the ONCHANGED IONUTC subscription may see new records too)
        if (Name(fr) == "GPSEPHEMA") sats.push_back(FirstField(fr));
    EXPECT_EQ(sats, (std::vector<int>{3, 7, 3, 7}));
    DBLink* list = DBLink_Get();
    bool almanacStays = false;
    semTake(list->lock, WAIT_FOREVER);
    for (int i = 0; i < dlink_size(list); ++i)
        if (dlink_get(list, i)->logIndex == 51 && dlink_get(list, i)->format == 2) almanacStays = true;
    semGive(list->lock);
    EXPECT_TRUE(almanacStays);
}

}  // namespace
