// Satellite visibility: the search table's bytes, its writes to both basebands,
// and CalcSatVis2 on almanacs made from the synthetic constellation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "console_capture.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/models.h"
#include "gnss/orbit.h"
#include "gnss/satno.h"
#include "gnss/solution.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/receive/sat_visibility.h"
#include "ipc/kxipc.h"
#include "module_fixture.h"
#include "sky_almanacs.h"
#include "runtime/trace.h"
#include "sim/board_bus.h"
#include "sim/gnss_constellation.h"
#include "sim/gnss_scenario.h"
#include "source/bus_access.h"

using namespace module_test;

namespace {

// The mask 125 is 1+4+8+16+32+64, the low seven bits without the one of value 2, which is why the
// SBAS bytes come out blocked by default. Both exclusion arrays start at zero, so nothing is
// excluded until a test sets a bit.
SatSearchSettings Defaults() {
    SatSearchSettings s{};
    s.sysMask = 125;
    return s;
}

SatVis2Entry Entry(int number, double elevation, int channel = 0, uint32_t health = 0) {
    SatVis2Entry e{};
    e.prn = static_cast<uint16_t>(number);
    e.gloFreq = static_cast<int16_t>(channel);
    e.health = health;
    e.elevation = elevation;
    return e;
}

// Builds the per-system records by hand. Entries keep the order in which they are added, which
// matters for GLONASS, where two satellites can share one table byte. There is no bounds check, so
// a test must stay within the entries array.
struct Vis {
    SatVis2Record r[kSatVis2Systems] = {};
    void add(int block, const SatVis2Entry& e) {
        r[block].visible = 1;
        r[block].entries[r[block].count++] = e;
    }
};

// A listed satellite gets 0x80 plus its elevation rounded up to a whole degree: 12.2 gives 13, so
// 0x8D, and 0.4 gives 0x81. A bare 0x80 marks one that is below the horizon or excluded, and 0
// means the table was given no entry for that satellite.
TEST(SearchTable, BytesByAreaMaskAndExclusions) {
    Vis v;
    v.add(0, Entry(5, 12.2));           // GPS 5 -> byte 68
    v.add(0, Entry(6, -3.0));           // below the horizon
    v.add(0, Entry(7, 40.0, 0, 0x3F));  // unhealthy, excluded while unhealthy
    v.add(0, Entry(8, 40.0, 0, 0x3F));  // unhealthy, not excluded
    v.add(0, Entry(9, 50.0));           // excluded
    v.add(0, Entry(33, 50.0));          // outside the area
    v.add(5, Entry(193, 89.5));         // QZSS 193 -> byte 176
    v.add(5, Entry(203, 30.0));         // outside the area
    v.add(4, Entry(64, 0.4));           // BeiDou 64 -> byte 63
    v.add(3, Entry(36, 90.0));          // Galileo 36 -> byte 163
    SatSearchSettings s = Defaults();
    // Exclusion bits count from zero, so bit 8 is GPS 9 and bit 6 below is GPS 7. GPS 8 is just as
    // unhealthy as GPS 7 but has no bit set, and so keeps its elevation.
    s.excluded[0] = 1u << 8;
    s.excludedUnhealthy[0] = 1u << 6;
    uint8_t t[256];
    MakeSatSearchTable(v.r, &s, t);
    EXPECT_EQ(t[64 + 4], 0x8D);
    EXPECT_EQ(t[64 + 5], 0x80);
    EXPECT_EQ(t[64 + 6], 0x80);
    EXPECT_EQ(t[64 + 7], 0x80 | 40);
    EXPECT_EQ(t[64 + 8], 0x80);
    // This is GPS 10, which was never added.
    EXPECT_EQ(t[64 + 9], 0);
    EXPECT_EQ(t[176], 0x80 | 90);
    EXPECT_EQ(t[177], 0);
    EXPECT_EQ(t[63], 0x81);
    EXPECT_EQ(t[163], 0x80 | 90);
    for (int i = 200; i < 256; i++) ASSERT_EQ(t[i], 0x80) << "SBAS off in the default mask: " << i;
    // A system switched off: its whole area.
    s.sysMask &= ~static_cast<uint32_t>(SYS_GAL);
    MakeSatSearchTable(v.r, &s, t);
    // Byte 163 held Galileo 36 at 90 degrees a moment ago, so this also shows that the system mask
    // overrides a visible entry.
    for (int i = 128; i < 164; i++) ASSERT_EQ(t[i], 0x80) << i;
}

// GLONASS bytes are indexed by frequency channel, not slot: the elevation is at 103 + channel and
// the slot number at 117 + channel. Channel -3 therefore uses bytes 100 and 114, and channel 6
// uses 109 and 123. A satellite below the horizon does not displace a visible one on the same
// channel, whichever was added first.
TEST(SearchTable, GlonassByFrequencyChannel) {
    struct Case {
        const char* name;
        double first, second;  // elevations of slots 3 and 7, both on channel -3
        uint8_t byte, slot;
    } cases[] = {{"the second visible", -5.0, 20.5, 0x80 | 21, 7},
                 {"the first visible, the second below", 33.0, -1.0, 0x80 | 33, 3},
                 {"both visible: the later", 10.0, 11.0, 0x80 | 11, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vis v;
        v.add(1, Entry(3, c.first, -3));
        v.add(1, Entry(7, c.second, -3));
        v.add(1, Entry(12, 45.0, 6));
        SatSearchSettings s = Defaults();
        uint8_t t[256];
        MakeSatSearchTable(v.r, &s, t);
        EXPECT_EQ(t[100], c.byte);
        EXPECT_EQ(t[114], c.slot);
        EXPECT_EQ(t[109], 0x80 | 45);
        EXPECT_EQ(t[123], 12);
        EXPECT_EQ(t[96], 0) << "a channel without satellites";
    }
}

class Visibility : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        BoardSim_BusReset();
        hal_ = ModuleState(ProcHal_Init());
        ASSERT_NE(hal_, nullptr);
        // SetBPSatVis skips a table that has not changed, so each test has to start without the
        // one left by the test before.
        ResetSatSearchTable();
        tracelevel(1);
    }
    void TearDown() override {
        // TearDown still runs when the assertion in SetUp fails, and hal_ is null then.
        if (hal_) ProcHal_DeInit(hal_);
        tracelevel(0);
        RootFixture::TearDown();
    }
    static void ReadTable(int pb, uint8_t* t) { FPGA_Read(0xD54C, t, 256, pb); }
    HalModuleState* hal_ = nullptr;
};

TEST_F(Visibility, UnchangedTableWritesNothing) {
    Vis v;
    v.add(0, Entry(1, 45.0));
    SatSearchSettings s = Defaults();
    {
        // This capture ends with its block, so the message of the first write cannot satisfy the
        // later check that nothing was written.
        ConsoleCapture con;
        SetBPSatVis(v.r, &s);
        EXPECT_TRUE(con.has("update valid\n"));
    }
    uint8_t t0[256], t1[256];
    ReadTable(0, t0);
    ReadTable(1, t1);
    EXPECT_EQ(t0[64], 0x80 | 45);
    EXPECT_EQ(t1[64], 0x80 | 45);
    // Scribble over the window: an unchanged table must not be written again.
    uint8_t zero[256] = {};
    // Only baseband 0 is cleared. If its byte 64 is still 0 after the second call, the table was
    // not sent again.
    FPGA_Write(0xD54C, zero, 256, 0);
    ConsoleCapture con;
    EXPECT_EQ(SetBPSatVis(v.r, &s), 0);
    EXPECT_FALSE(con.has("update valid"));
    ReadTable(0, t0);
    EXPECT_EQ(t0[64], 0);
}

// Compares two routes to the same angle: the elevations CalcSatVis2 derives from the almanacs, and
// those computed here from the full ephemerides at the same time and position.
TEST_F(Visibility, ElevationsFromTheAlmanacsMatchTheGeometry) {
    const GnssTime now = gpst2time(2448, 3 * 86400.0 + 5000.0);
    NavData* nav = static_cast<NavData*>(std::calloc(1, sizeof(NavData)));
    ASSERT_TRUE(GnssScenario_MakeConstellation(now, ConstellationOptions{}, nav));
    SkyAlmanacs(nav, hal_->almanac);
    const double llh[3] = {30.5 * M_PI / 180, 114.3 * M_PI / 180, 40.0};
    Solution sol{};
    sol.stat = 5;
    pos2ecef(llh, sol.rr);
    std::memcpy(hal_->visSolution, &sol, sizeof sol);
    hal_->epochTime = now;
    // No reference status: nothing.
    Solution none = sol;
    // With status 0 CalcSatVis2 must return 0 even though the position is filled in. The usable
    // solution is copied back before the real run.
    none.stat = 0;
    std::memcpy(hal_->visSolution, &none, sizeof none);
    EXPECT_EQ(CalcSatVis2(hal_), 0);
    std::memcpy(hal_->visSolution, &sol, sizeof sol);
    const int n = CalcSatVis2(hal_);
    EXPECT_GT(n, 90);
    int compared = 0;
    for (int b = 0; b < kSatVis2Systems; b++) {
        const SatVis2Record& r = hal_->satVis2[b];
        EXPECT_EQ(r.system, b);
        EXPECT_EQ(r.week, 2448);
        for (int k = 0; k < r.count; k++) {
            const SatVis2Entry& en = r.entries[k];
            // GLONASS, block 1, has no branch here and would fall through to SYS_IRN, so the
            // mapping relies on that block having no entries.
            const int sys = b == 0   ? SYS_GPS
                            : b == 3 ? SYS_GAL
                            : b == 4 ? SYS_CMP
                            : b == 5 ? SYS_QZS
                                     : SYS_IRN;
            const int sat = satno(sys, en.prn);
            // A GEO ephemeris is given in its own inclined frame; its elements are no almanac.
            if (sys == SYS_CMP && (en.prn <= 5 || en.prn >= 59)) continue;
            double rs[3], dts, var, e[3], azel[2];
            // The chain runs from satellite position to line-of-sight unit vector to azimuth and
            // elevation in radians. Satellite numbers start at 1, hence the index sat - 1.
            eph2pos(now, &nav->eph[sat - 1], rs, &dts, &var);
            geodist(rs, sol.rr, e);
            satazel(llh, e, azel);
            EXPECT_NEAR(en.elevation, azel[1] * 180 / M_PI, 1.0) << satid(sat);
            compared++;
        }
    }
    // Guards against a loop that skips nearly everything: fewer than ten of the n satellites may
    // go uncompared.
    EXPECT_GT(compared, n - 10);
    EXPECT_EQ(hal_->satVis2[1].almanacComplete, 0) << "GLONASS has no Keplerian almanac here";
    EXPECT_EQ(hal_->satVis2[0].almanacComplete, 1);
    // The table in both windows.
    uint8_t t[256];
    // The test never calls SetBPSatVis itself, so the table found here was written in the course
    // of CalcSatVis2.
    ReadTable(1, t);
    for (int k = 0; k < hal_->satVis2[0].count; k++) {
        const SatVis2Entry& en = hal_->satVis2[0].entries[k];
        const uint8_t want =
            en.elevation <= 0 ? 0x80 : static_cast<uint8_t>(0x80 | static_cast<int>(std::ceil(en.elevation)));
        EXPECT_EQ(t[64 + en.prn - 1], want) << en.prn;
    }
    // Releases what the structure holds, so it must come before the structure itself is freed.
    GnssScenario_FreeNav(nav);
    std::free(nav);
}

}  // namespace
