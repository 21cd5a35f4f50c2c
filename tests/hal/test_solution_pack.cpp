// Packagers of the solution logs: the record fills from a solution record (east,
// north, up, heading and track against numpy rotations at cct's geodetic positions),
// the Parts' edge cases, TIME's UTC date against Python datetime with tzdata's
// leap-second list, SATVIS2 after the visibility update, AGRIC, and the dispatch rows.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../gnss/proj_oracle.h"
#include "../ptl/novatel_oracle.h"
#include "console_capture.h"
#include "gnss/coord.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "ins/igt_config.h"
#include "ins/ins_context.h"
#include "ins/ins_engine.h"
#include "ins/post_proc.h"
#include "hal/vehicle/can_converter.h"
#include "ptl/can_vehicle.h"
#include "ptl/rnss_sentence.h"
#include "ptl/mcu_frames.h"
#include "hal/output/pack.h"
#include "hal/output/solution_pack.h"
#include "ins/ins_assist.h"
#include "ipc/kxipc.h"
#include "hal/receive/sat_visibility.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "sky_almanacs.h"
#include "ptl/command_tables.h"
#include "runtime/dlink.h"
#include "runtime/trace.h"
#include "time_from_road.h"

using namespace module_test;

namespace {

// GPS week of the solution time. The seconds used with it, 345600, are 4 * 86400, the start of the
// fifth day of that week.
constexpr int kWeek = 2300;
constexpr double kD2R = 3.14159265358979323846 / 180.0;

// Fixture for the packagers. A test sets the few fields of sol_ and hal_ that one log depends on,
// then either calls the Get function that fills the log's record or lets Build() run the packager
// for a frame. Body() strips a text frame to its fields for comparison. Both paths read the same
// solution record, so values set for one check carry over to the next within a test.
class SolutionPack : public HalFixture {
  protected:
    void SetUp() override {
        // A fatal failure inside a helper returns from that helper only. The macro makes SetUp
        // stop too, so hal_ is not used after a failed base setup.
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(TimeFromRoad());
        hal_->config.elevationMask = 5.0;
        sol_ = std::make_unique<SolutionRecord>();
        // Everything a test does not set reads as 0: no satellites, quality 0 and positions at the
        // origin.
        std::memset(sol_.get(), 0, sizeof *sol_);
        sol_->pos.sol.time = gpst2time(kWeek, 345600.0);
        tracelevel(1);
    }
    // Takes the time from the record at the moment of the call, so a test that changes the
    // solution time must do so before it builds a frame.
    LogHeaderInfo Head(int logIndex) {
        LogHeaderInfo hd{};
        SetLogHead(1, &hd, logIndex, sol_->pos.sol.time);
        return hd;
    }
    // The frame a packager builds for a subscription form.
    std::string Build(LogPackager p, int logIndex, int format) {
        LogSubscription sub{};
        sub.port = 1;
        sub.logIndex = static_cast<uint16_t>(logIndex);
        sub.format = static_cast<uint8_t>(format);
        // The packagers are given no buffer size, so the buffer must have the full kPackOutSize.
        std::vector<uint8_t> out(kPackOutSize);
        LogHeaderInfo hd = Head(logIndex);
        const int n = p(sol_.get(), &sub, out.data(), &hd);
        // A result of 0 or less becomes the empty string, which the tests read as "no frame". The
        // length is passed explicitly because binary frames contain zero bytes.
        return n > 0 ? std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n))
                     : std::string();
    }
    std::unique_ptr<SolutionRecord> sol_;
};

// A point on the ellipsoid and its ECEF position.
void Ecef(double latDeg, double lonDeg, double h, double* r) {
    const double pos[3] = {latDeg * kD2R, lonDeg * kD2R, h};
    pos2ecef(pos, r);
}

// ENU vector to ECEF at a geodetic position (degrees).
void EnuToEcef(double latDeg, double lonDeg, const double* e, double* r) {
    const double la = latDeg * kD2R, lo = lonDeg * kD2R;
    // The columns are the east, north and up unit vectors in ECEF. At latitude and longitude 0,
    // east is y, north is z and up is x.
    r[0] = -std::sin(lo) * e[0] - std::sin(la) * std::cos(lo) * e[1] + std::cos(la) * std::cos(lo) * e[2];
    r[1] = std::cos(lo) * e[0] - std::sin(la) * std::sin(lo) * e[1] + std::cos(la) * std::sin(lo) * e[2];
    r[2] = std::cos(la) * e[1] + std::sin(la) * e[2];
}

// Returns the text between the first ';' and the last '*': "#X,1;a,b*crc" gives "a,b". A frame
// without both marks gives an empty string, and so does an empty frame.
std::string Body(const std::string& frame) {
    const size_t a = frame.find(';'), b = frame.rfind('*');
    return a == std::string::npos || b == std::string::npos ? "" : frame.substr(a + 1, b - a - 1);
}

}  // namespace

TEST_F(SolutionPack, DispatchRowsPickTheseLogs) {
    const int rows[] = {26, 29,  79,  82,  83,  84,  85,  86,  87,  88,
                        92, 107, 108, 113, 129, 136, 148, 154, 157, 166};
    for (int row : rows) EXPECT_NE(ProcPackDist_Packager(row), nullptr) << row;
    EXPECT_EQ(ProcPackDist_Packager(75), nullptr) << "RANGE has no builder";
}

TEST_F(SolutionPack, VelocityTypesAgeAndDueWest) {
    double r[3], v[3];
    Ecef(30.0, 114.0, 50.0, r);
    // A speed of 1 m/s due west. The track is atan2(-1, 0) = -90 degrees, and it must stay
    // negative instead of becoming 270.
    const double west[3] = {-1.0, 0.0, 0.0};
    EnuToEcef(30.0, 114.0, west, v);
    std::memcpy(sol_->pos.sol.rr, r, sizeof r);
    std::memcpy(sol_->pos.sol.rr + 3, v, sizeof v);
    // At quality 5 the velocity kind decides between types 4 and 1. Qualities 7 and 0 give type 0
    // although the kind is 1. An age of 1000.5 is put out as 0, while 2.0 passes unchanged.
    struct Row {
        int quality, kind;
        float age;
        int type;
        float ageOut;
    } rows[] = {{5, 1, 2.0f, 4, 2.0f},
                {5, 0, 2.0f, 1, 2.0f},
                {7, 1, 2.0f, 0, 2.0f},
                {0, 1, 2.0f, 0, 2.0f},
                {2, 0, 1000.5f, 1, 0.0f}};
    for (const Row& row : rows) {
        sol_->pos.sol.stat = static_cast<uint8_t>(row.quality);
        sol_->pos.sol.velocityKind = static_cast<uint8_t>(row.kind);
        sol_->pos.sol.age = row.age;
        BestVelocity bv;
        GetBestVel(sol_.get(), &bv);
        EXPECT_EQ(bv.velType, row.type) << row.quality << " " << row.kind;
        EXPECT_EQ(bv.age, row.ageOut);
        EXPECT_NEAR(bv.horSpeed, 1.0, 1e-9);
        EXPECT_NEAR(bv.track, -90.0, 1e-7) << "not folded into 0-360";
        EXPECT_NEAR(bv.vertSpeed, 0.0, 1e-9);
    }
    sol_->pos.sol.stat = 5;
    sol_->pos.sol.velocityKind = 0;
    sol_->pos.sol.age = 0;
    EXPECT_EQ(Body(Build(PtlNovatelPackage_PSRVEL, 129, 1)),
              "SOL_COMPUTED,SINGLE,0.000,0.000,1.0000,-90.000000,0.0000,0");
    EXPECT_EQ(Body(Build(PtlNovatelPackage_BESTVEL, 113, 1)),
              "SOL_COMPUTED,SINGLE,0.000,0.000,1.0000,-90.000000,0.0000,0.0");
    EXPECT_EQ(Build(PtlNovatelPackage_BESTGNSSVEL, 148, 1).substr(0, 13), "#BESTGNSSVELA");
    // 28 bytes of header, 44 of body and 4 of CRC.
    EXPECT_EQ(Build(PtlNovatelPackage_BESTVEL, 113, 2).size(), 76u);
}

TEST_F(SolutionPack, HeadingBaselineOffsetsAndCounts) {
    double base[3], d[3];
    Ecef(45.0, 10.0, 100.0, base);
    // One metre north and one metre up: the length is sqrt(2) = 1.414, the heading 0 and the pitch
    // 45 degrees.
    const double northUp[3] = {0.0, 1.0, 1.0};
    EnuToEcef(45.0, 10.0, northUp, d);
    SolutionBlock& h = sol_->heading;
    std::memcpy(h.basePos, base, sizeof base);
    for (int k = 0; k < 3; ++k) h.sol.rr[k] = base[k] + d[k];
    h.sol.stat = 1;
    // Differs from nSlave on purpose: both counts in the heading record must come out as 7, the
    // slave count, and not as 9.
    h.sol.ns = 9;
    sol_->nSlave = 7;
    hal_->refStationId = 1234;
    HeadingInfo hi;
    GetHeading(sol_.get(), &hi);
    EXPECT_NEAR(hi.length, 1.414, 5e-4);
    EXPECT_NEAR(hi.heading, 0.0, 1e-4);
    EXPECT_NEAR(hi.pitch, 45.0, 1e-4);
    EXPECT_EQ(hi.solStatus, 0);
    EXPECT_EQ(hi.posType, 4);
    EXPECT_EQ(hi.nTracked, 7);
    EXPECT_EQ(hi.nSolution, 7);
    EXPECT_STREQ(hi.masterId, "1234");
    EXPECT_STREQ(hi.roverId, "");
    EXPECT_NE(Body(Build(PtlNovatelPackage_HEADING2, 29, 1)).find(",\"\",\"1234\",7,7,7,0,"),
              std::string::npos);
    // Offsets: 350 + 20 gives 10; 180 negates the pitch.
    const double east[3] = {-std::sin(10 * kD2R), std::cos(10 * kD2R), 0.2};  // heading 350
    EnuToEcef(45.0, 10.0, east, d);
    for (int k = 0; k < 3; ++k) h.sol.rr[k] = base[k] + d[k];
    hal_->headingOffset = 20.0;
    GetHeading(sol_.get(), &hi);
    EXPECT_NEAR(hi.heading, 10.0, 1e-4);
    // The vector is 1 m long on the ground and 0.2 m high, so its full length is sqrt(1.04) and
    // its pitch about 11.31 degrees.
    const double pitch = std::asin(0.2 / std::sqrt(1.04)) / kD2R;
    EXPECT_NEAR(hi.pitch, pitch, 1e-4);
    // 350 + 180 = 530, folded to 170. Turned half round, the baseline points the other way, so a
    // climb becomes a descent.
    hal_->headingOffset = 180.0;
    GetHeading(sol_.get(), &hi);
    EXPECT_NEAR(hi.heading, 170.0, 1e-4);
    EXPECT_NEAR(hi.pitch, -pitch, 1e-4);
    // A 0.05 m baseline: no heading, status still SOL_COMPUTED.
    hal_->headingOffset = 0;
    // Dividing by sqrt(1.04) makes d a unit vector, so the baseline is exactly 0.05 m long in the
    // same direction.
    for (int k = 0; k < 3; ++k) h.sol.rr[k] = base[k] + 0.05 * d[k] / std::sqrt(1.04);
    GetHeading(sol_.get(), &hi);
    EXPECT_EQ(hi.heading, 0.0f);
    EXPECT_EQ(hi.pitch, 0.0f);
    EXPECT_EQ(hi.headingSigma, 0.0f);
    EXPECT_EQ(Body(Build(PtlNovatelPackage_HEADING, 26, 1)).substr(0, 24), "SOL_COMPUTED,NARROW_INT,");
    // Pitch folding of the offset helper.
    hal_->headingOffset = 0;
    hal_->pitchOffset = 30;
    double hh = 359.0, pp = 80.0;
    PtlRnssPackage_UpdateOffset(&hh, &pp, nullptr);
    // 80 + 30 = 110 lies past the vertical and folds to 180 - 110 = 70. Below the horizon -80 - 30
    // = -110 folds to -70 in the same way.
    EXPECT_DOUBLE_EQ(pp, 70.0);
    hal_->pitchOffset = -30;
    pp = -80.0;
    PtlRnssPackage_UpdateOffset(&hh, &pp, nullptr);
    EXPECT_DOUBLE_EQ(pp, -70.0);
}

TEST_F(SolutionPack, ThreeDirectionsAgainstNumpyAtCctPositions) {
    // The fixed seed gives the same cases on every run.
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<oracle::Row> geo;
    std::vector<std::array<double, 6>> cases;  // base ECEF, baseline ECEF
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i) {
        double base[3];
        // Latitudes stay within 80 degrees of the equator, away from the poles where east and
        // north lose their meaning. Heights run from 0 to 1000 m.
        Ecef(80 * u(g), 180 * u(g), 500 + 500 * u(g), base);
        const double d[3] = {5 * u(g), 5 * u(g), 2 * u(g)};
        cases.push_back({base[0], base[1], base[2], d[0], d[1], d[2]});
        geo.push_back({base[0], base[1], base[2], 0});
    }
    // The inverse projection turns ECEF into longitude, latitude and height, so the expected
    // angles do not rest on the module's own coordinate code.
    const std::vector<oracle::Row> lla = oracle::cct("+proj=cart +ellps=WGS84", geo, true);
    ASSERT_EQ(lla.size(), cases.size()) << "cct";
    // numpy: the rotation of each baseline into east, north, up at cct's position.
    TempDir dir;
    const std::string path = dir.path() + "/b.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    // cct gives the longitude first and the script reads the latitude first, hence index 1 before
    // 0. Seventeen significant digits carry a double through text without loss.
    for (size_t i = 0; i < cases.size(); ++i)
        std::fprintf(f, "%.12f %.12f %.17g %.17g %.17g\n", lla[i][1], lla[i][0], cases[i][3], cases[i][4],
                     cases[i][5]);
    // Closing flushes the file, which must be complete before Python opens it.
    std::fclose(f);
    // Prints heading folded to 0-360, pitch, track left unfolded, horizontal speed and vertical
    // speed, in the order sscanf reads them below. The script reaches the shell inside double
    // quotes, so it may use only single quotes itself.
    const std::string py =
        "import sys, numpy as np\n"
        "for l in open(sys.argv[1]):\n"
        "    la, lo, x, y, z = map(float, l.split()); la, lo = np.radians(la), np.radians(lo)\n"
        "    R = np.array([[-np.sin(lo), np.cos(lo), 0], [-np.sin(la)*np.cos(lo), -np.sin(la)*np.sin(lo), "
        "np.cos(la)],\n"
        "                  [np.cos(la)*np.cos(lo), np.cos(la)*np.sin(lo), np.sin(la)]])\n"
        "    e, n, u = R @ np.array([x, y, z]); L = np.linalg.norm([x, y, z])\n"
        "    print('%.9f %.9f %.9f %.9f %.9f' % (np.degrees(np.arctan2(e, n)) % 360, np.degrees(np.arcsin(u "
        "/ L)),\n"
        "          np.degrees(np.arctan2(e, n)), np.hypot(e, n), u))\n";
    const std::vector<std::string> out = commandLines("/usr/bin/python3 -c \"" + py + "\" " + path);
    ASSERT_EQ(out.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        double heading, pitch, track, hs, vs;
        ASSERT_EQ(std::sscanf(out[i].c_str(), "%lf %lf %lf %lf %lf", &heading, &pitch, &track, &hs, &vs), 5);
        SolutionBlock& h = sol_->heading;
        // One vector serves as both the heading baseline and the velocity, so a single line of
        // numpy output checks both functions.
        for (int k = 0; k < 3; ++k) {
            h.basePos[k] = cases[i][k];
            h.sol.rr[k] = cases[i][k] + cases[i][3 + k];
            sol_->pos.sol.rr[k] = cases[i][k];
            sol_->pos.sol.rr[3 + k] = cases[i][3 + k];
        }
        HeadingInfo hi;
        GetHeading(sol_.get(), &hi);
        EXPECT_NEAR(hi.heading, heading, 1e-4) << i;
        EXPECT_NEAR(hi.pitch, pitch, 1e-4) << i;
        BestVelocity bv;
        GetBestVel(sol_.get(), &bv);
        EXPECT_NEAR(bv.track, track, 1e-7) << i;
        EXPECT_NEAR(bv.horSpeed, hs, 1e-8) << i;
        EXPECT_NEAR(bv.vertSpeed, vs, 1e-8) << i;
    }
}

TEST_F(SolutionPack, DopCountsListsAndTheSquareRoots) {
    // Must exist before the first Build(), as the count warnings are printed while a frame is
    // being built.
    ConsoleCapture console;
    SolutionBlock& b = sol_->pos;
    b.sol.dop[0] = 2.0;
    b.sol.dop[1] = 1.6;
    b.sol.dop[2] = 1.0;
    b.sol.dop[3] = 1.249;
    b.sol.ns = 12;
    sol_->nMaster = 12;
    // Marks ten satellites as used against a count of 12. The log carries the 10 it found, and the
    // difference is reported on the console.
    for (int s : {3, 5, 9, 11, 20, 33, 40, 61, 90, 150}) sol_->satStatus[s - 1][1] = 1;
    const std::string rtk = Build(PtlNovatelPackage_RTKDOP, 154, 1);
    // The last two DOPs are derived. sqrt(2.0^2 - 1.249^2) = sqrt(2.44) gives 1.5620, and
    // sqrt(2.0^2 - 1.6^2) = sqrt(1.44) gives 1.2000. The 5.0 is the elevation mask from SetUp, and
    // 10 is the number of satellites listed after it.
    EXPECT_EQ(Body(rtk), "2.0000,1.6000,1.0000,1.5620,1.2000,5.0,10,3,5,9,11,20,33,40,61,90,150");
    EXPECT_TRUE(console.has("RTKDOP conflicting number: 12 10"));
    const std::string abbrev = Build(PtlNovatelPackage_RTKDOP, 154, 0);
    EXPECT_EQ(abbrev.substr(abbrev.size() - 2), "\r\n");
    // PSRDOP: 70 used satellites, the first 64 listed.
    SolutionBlock& p = sol_->psr;
    p.sol.dop[0] = 1.0;
    p.sol.dop[1] = 1.2;  // TDOP's argument negative: NaN, carried
    p.sol.ns = 70;
    sol_->nMaster = 70;
    for (int s = 1; s <= 70; ++s) p.sol.used[s - 1] = 1;
    const std::string psr = Body(Build(PtlNovatelPackage_PSRDOP, 157, 1));
    // 1.0^2 - 1.2^2 = -0.44 has no real root, so the fifth field is NaN. The fourth is sqrt(1.0^2
    // - 0^2) = 1, as dop[3] was left at 0.
    EXPECT_EQ(psr.substr(0, 40), "1.0000,1.2000,0.0000,1.0000,-nan,5.0,64,");
    EXPECT_EQ(psr.substr(psr.size() - 6), ",63,64");
    EXPECT_TRUE(console.has("PSRDOP conflicting number: 70 64"));
    // 60 bytes without satellites plus 4 for each of the 64 listed, 316 in all.
    EXPECT_EQ(Build(PtlNovatelPackage_PSRDOP, 157, 2).size(), 60u + 4 * 64);
}

TEST_F(SolutionPack, EnuAverageOnlyWithASampleAndItsSwitch) {
    EXPECT_EQ(Build(PtlNovatelPackage_ENUAVR, 136, 1), "") << "no INS engine, no sample";
    hal_->ins = nav_proc_init_ins(&hal_->config.insConfig);
    ASSERT_NE(hal_->ins, nullptr);
    EXPECT_EQ(Build(PtlNovatelPackage_ENUAVR, 136, 1), "") << "before a sample";
    InsEnuAverage& e = hal_->ins->result.enu;
    // A nonzero state marks a sample as present; it comes out as the last field of the log.
    e.state = 3;
    e.offset1[0] = 1.5;
    e.att[0] = 0.5;
    e.att[1] = -0.25;
    e.att[2] = 9.0;
    const std::string s = Build(PtlNovatelPackage_ENUAVR, 136, 0);
    EXPECT_EQ(s.substr(0, 8), "#ENUAVR,") << "always the # form";
    // The angles are stored in radians and put out in degrees: 0.5 gives 28.6479 and -0.25 gives
    // -14.3239. The third angle, 9.0, does not appear in the log.
    EXPECT_EQ(Body(s), "1.5000,0.0000,0.0000,0.0000,0.0000,0.0000,28.6479,-14.3239,3");
    SmoothEnu_Init();
    // The switch is bit 0x40. It is kept in the receiver's configuration and again in the engine's
    // own, so both must change together, here and at the switch-off.
    EXPECT_EQ(hal_->config.insConfig.process.assistFlags & 0x40u, 0x40u);
    EXPECT_EQ(hal_->ins->config.process.assistFlags & 0x40u, 0x40u);
    EXPECT_EQ(Build(PtlNovatelPackage_ENUAVR, 136, 1), "") << "the count starts again";
    SmoothEnu_DeInit();
    EXPECT_EQ(hal_->config.insConfig.process.assistFlags & 0x40u, 0u);
    EXPECT_EQ(hal_->ins->config.process.assistFlags & 0x40u, 0u);
    nav_proc_deinit_ins(hal_->ins);
    // Cleared so that nothing reaches the engine after it has been shut down.
    hal_->ins = nullptr;
}

TEST_F(SolutionPack, TrackstatEntriesGroupsAndBadCounts) {
    // The groups lie one after another in obs: two master entries at 0 and 1, then the slave's
    // single entry at 2.
    sol_->nMaster = 2;
    sol_->nSlave = 1;
    ObsData& a = sol_->obs[0];
    a.sat = static_cast<uint8_t>(satno(SYS_GPS, 7));
    // Signal strength is stored in quarters: 160 comes out as 40.000, 120 as 30.000 and 100 as
    // 25.000.
    a.snr[0] = 160;
    a.snr[2] = 120;
    a.range[0] = 2.1e7;
    ObsData& b = sol_->obs[1];
    b.sat = static_cast<uint8_t>(satno(SYS_GLO, 5));
    b.gloChannel = -3;
    b.snr[1] = 100;
    sol_->obs[2] = a;  // the slave group
    const std::string s = Body(Build(PtlNovatelPackage_RANGECMP, 79, 1));
    EXPECT_EQ(s, "") << "RANGECMP has no text form";
    const std::string t = Body(Build(ProcPackDist_Packager(83), 83, 1));
    // The count is of signals and not of satellites: two frequencies of the GPS satellite and one
    // of the GLONASS satellite make 3.
    EXPECT_EQ(t.substr(0, 24), "SOL_COMPUTED,NONE,0.0,3,");
    EXPECT_NE(t.find(",40.000,"), std::string::npos);
    EXPECT_NE(t.find(",30.000,"), std::string::npos);
    // GLONASS slot 5 is written as 5 + 37 = 42, and channel -3 as -3 + 7 = 4, so neither field is
    // negative.
    EXPECT_NE(t.find("42,4,00000000,0.000,0.000,25.000"), std::string::npos) << t;
    EXPECT_EQ(Body(Build(ProcPackDist_Packager(85), 85, 1)).substr(0, 24), "SOL_COMPUTED,NONE,0.0,2,");
    // The third group has no entries here, yet a frame is still built.
    const std::string bin = Build(ProcPackDist_Packager(88), 88, 2);
    ASSERT_FALSE(bin.empty());
    EXPECT_EQ(bin[6], 2) << "the third group or-s 2 into the message type";
    LogSubscription sub{};
    sub.format = 1;
    std::vector<uint8_t> out(kPackOutSize);
    LogHeaderInfo hd = Head(83);
    EXPECT_EQ(PtlNovatelPackage_TRACKSTAT(sol_.get(), &sub, out.data(), &hd, 3), 0) << "a group above 2";
    sol_->nMaster = 65;
    EXPECT_EQ(PtlNovatelPackage_TRACKSTAT(sol_.get(), &sub, out.data(), &hd, 0), 0)
        << "more than 64 in a group";
    // The third group would begin at 100 + 60 = 160 and end at 224, past the 192 entries of the
    // record. Its own count of 64 is allowed, so it is the sum that must be refused.
    sol_->nMaster = 100;
    sol_->nSlave = 60;
    sol_->nThird = 64;
    EXPECT_EQ(PtlNovatelPackage_TRACKSTAT(sol_.get(), &sub, out.data(), &hd, 2), 0)
        << "past the record's 192";
    // The slave group starts where the master group ends, so a negative master count would place
    // it before the array.
    sol_->nMaster = -1;
    EXPECT_EQ(PtlNovatelPackage_TRACKSTAT(sol_.get(), &sub, out.data(), &hd, 1), 0);
}

TEST_F(SolutionPack, TimeStatusUtcDateAgainstDatetime) {
    auto ion = std::make_unique<IonUtcRecord>();
    std::memset(ion.get(), 0, sizeof *ion);
    double table[64][7];
    GetLeapTable(&table[0][0]);
    // Column 6 of the table's first row is the leap-second offset, copied in as the one entry this
    // record needs.
    ion->leapTable[0][6] = table[0][6];
    // Any week other than 0 marks the broadcast leap data as present; the case with 0 further down
    // gives WARNING.
    ion->utcGps.leapWeek = 1929;
    LogSubscription sub{};
    sub.format = 1;
    std::vector<uint8_t> out(kPackOutSize);
    std::vector<std::string> queries;
    std::vector<std::string> bodies;
    // The times sit on the edges where a date can go wrong: just after the start of a week, just
    // before its end, and 86382 = 86400 - 18, which is UTC midnight once 18 leap seconds are taken
    // off.
    const double secs[] = {345600.5, 0.125, 604799.875, 86382.0, 86399.25};
    const int weeks[] = {2300, 2301, 2400, 2200, 2099};
    for (int i = 0; i < 5; ++i) {
        LogHeaderInfo hd{};
        SetLogHead(1, &hd, 92, gpst2time(weeks[i], secs[i]));
        // The header's time status picks the words in the log: 9 gives a valid clock and date, 7 a
        // zero date marked INVALID, and 3 the clock status ITERATING.
        hd.timeStatus = 9;
        const int n = PtlNovatelPackage_TIME(ion.get(), &sub, out.data(), &hd);
        bodies.push_back(Body(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n))));
        char q[64];
        std::snprintf(q, sizeof q, "%d %.17g", weeks[i], secs[i]);
        queries.push_back(q);
    }
    TempDir dir;
    const std::string path = dir.path() + "/t.txt";
    FILE* f = std::fopen(path.c_str(), "w");
    for (const std::string& q : queries) std::fprintf(f, "%s\n", q.c_str());
    std::fclose(f);
    const std::vector<std::string> utc =
        commandLines("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/ptl/tools/solution_check.py --utc " + path);
    ASSERT_EQ(utc.size(), bodies.size());
    for (size_t i = 0; i < bodies.size(); ++i) {
        std::string date = utc[i];
        // The script separates the date fields with spaces and the log with commas.
        for (char& c : date)
            if (c == ' ') c = ',';
        EXPECT_EQ(bodies[i].substr(0, 6), "VALID,") << bodies[i];
        // The comma in front and ",VALID" behind pin the match to whole fields, so a date that is
        // only part of a longer number does not pass.
        EXPECT_NE(bodies[i].find("," + date + ",VALID"), std::string::npos) << bodies[i] << " vs " << date;
    }
    LogHeaderInfo hd{};
    SetLogHead(1, &hd, 92, gpst2time(2300, 345600.0));
    hd.timeStatus = 7;
    int n = PtlNovatelPackage_TIME(ion.get(), &sub, out.data(), &hd);
    EXPECT_NE(Body(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n)))
                  .find(",0,0,0,0,0,0,INVALID"),
              std::string::npos);
    hd.timeStatus = 3;
    ion->utcGps.leapWeek = 0;  // no WN_LSF: WARNING
    n = PtlNovatelPackage_TIME(ion.get(), &sub, out.data(), &hd);
    const std::string warn = Body(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n)));
    EXPECT_EQ(warn.substr(0, 10), "ITERATING,");
    EXPECT_EQ(warn.substr(warn.size() - 8), ",WARNING");
    // Without the ionosphere and UTC record a complete frame still goes out, with zeros for the
    // clock values and an INVALID date.
    n = PtlNovatelPackage_TIME(nullptr, &sub, out.data(), &hd);
    EXPECT_EQ(Body(std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n))),
              "VALID,0.000000000e+00,0.000000000e+00,0.00000000000,0,0,0,0,0,0,INVALID");
}

TEST_F(SolutionPack, Satvis2FollowsTheVisibilityUpdate) {
    EXPECT_EQ(Build(PtlNovatelPackage_SATVIS2, 107, 1), "") << "before the first update";
    // Almanacs of two GPS satellites and one BeiDou satellite only.
    const GnssTime now = gpst2time(kWeek, 345600.0);
    ASSERT_TRUE(
        SkyAlmanacsAt(now, hal_->almanac, {satno(SYS_GPS, 3), satno(SYS_GPS, 9), satno(SYS_CMP, 30)}));
    Solution ref{};
    ref.stat = 1;
    Ecef(30.0, 114.0, 50.0, ref.rr);
    // The visibility update works from this stored solution, so it needs a valid position and an
    // epoch time before CalcSatVis2 is called.
    std::memcpy(hal_->visSolution, &ref, sizeof ref);
    hal_->epochTime = now;
    // Counts the visible satellites over all systems: two GPS and one BeiDou.
    EXPECT_EQ(CalcSatVis2(hal_), 3);
    const std::string two = Build(PtlNovatelPackage_SATVIS2, 107, 1);
    // One call returns one frame per system, joined together. The search starts at 1 to skip the
    // first frame's own beginning.
    const size_t second = two.find("#SATVIS2A", 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(Body(two.substr(0, second)).substr(0, 16), "GPS,TRUE,FALSE,2");
    const SatVis2Entry& c30 = hal_->satVis2[4].entries[0];
    char beidou[128];
    // The expected values are taken from the stored entry, so this checks the layout and rounding
    // of the log and not the orbit computation.
    std::snprintf(beidou, sizeof beidou, "BEIDOU,TRUE,FALSE,1,30,0,%.1f,%.1f,%.3f,%.3f", c30.elevation,
                  c30.azimuth, c30.trueDoppler, c30.appDoppler);
    EXPECT_EQ(Body(two.substr(second)), beidou);
    const std::string bin = Build(PtlNovatelPackage_SATVIS2, 108, 2);
    // Each frame has 28 bytes of header, 16 fixed bytes, 40 per satellite and 4 of CRC. GPS with
    // two satellites takes 128 and BeiDou with one takes 88, which is why the string is cut at 128
    // below.
    EXPECT_EQ(bin.size(), (28u + 16 + 80 + 4) + (28u + 16 + 40 + 4));
    const std::vector<std::string> checked = NovatelCheck({bin.substr(0, 128), bin.substr(128)});
    ASSERT_EQ(checked.size(), 2u);
    for (const std::string& c : checked) EXPECT_EQ(JsonField(c, "crc_ok"), "true") << c;
}

TEST_F(SolutionPack, AgricTimeStatusesAndCounts) {
    // 23:59:59.996 UTC rounds into the next minute and day.
    const GnssTime utc = epoch2time(std::array<double, 6>{2026, 3, 31, 23, 59, 59.996}.data());
    // The packager turns GPS time back into UTC, so the chosen UTC moment is converted to GPS time
    // first.
    sol_->pos.sol.time = utc2gpst(utc);
    sol_->nMaster = 4;
    const int sats[] = {satno(SYS_GPS, 1), satno(SYS_CMP, 20), satno(SYS_GLO, 3), satno(SYS_GAL, 4)};
    for (int i = 0; i < 4; ++i) sol_->obs[i].sat = static_cast<uint8_t>(sats[i]);
    double r[3];
    Ecef(30.0, 114.0, 50.0, r);
    std::memcpy(sol_->pos.sol.rr, r, sizeof r);
    std::memcpy(sol_->pos.basePos, r, sizeof r);
    // Puts the base 3 m above the rover along the ECEF z axis. At 30 degrees north the up part of
    // the rover's offset is -3 * sin(30) = -1.5 m, which is what baseline[2] must show.
    sol_->pos.basePos[2] += 3.0;
    // Pairs of solution quality and the status AGRIC reports for it. Quality 0 must also leave the
    // latitude at 0, although the record still holds a position.
    const struct { int quality, status; } kStatus[] = {{3, 0}, {1, 4}, {2, 5}, {5, 1}, {0, 0}, {7, 6}};
    for (const auto& q : kStatus) {
        sol_->pos.sol.stat = static_cast<uint8_t>(q.quality);
        AgricInfo a;
        GetAGRICInfo(sol_.get(), &a);
        EXPECT_EQ(a.posStatus, q.status) << q.quality;
        EXPECT_EQ(a.year, 26);
        EXPECT_EQ(a.month, 4);
        EXPECT_EQ(a.day, 1);
        EXPECT_EQ(a.hour, 0);
        EXPECT_EQ(a.minute, 0);
        EXPECT_EQ(a.second, 0);
        EXPECT_EQ(a.nGps, 1);
        EXPECT_EQ(a.nBds, 1);
        EXPECT_EQ(a.nGlo, 1);
        if (q.quality == 1) {
            EXPECT_NEAR(a.baseline[2], -1.5f, 1e-3) << "3 m of ECEF z at 30 degrees north";
        }
        if (q.quality == 0) {
            EXPECT_EQ(a.lat, 0.0);
        }
    }
    sol_->pos.sol.stat = 5;  // AGRIC goes out for an epoch with a position only
    // The header carries the leap seconds with the sign turned, 18 for -18.
    hal_->utcMinusGps = -18;
    sol_->solAge = 0.2;
    const std::string s = Build(PtlVadarodPackage_AGRIC, 166, 1);
    EXPECT_NE(s.find(",1,18,3392;"), std::string::npos) << s.substr(0, 60);
    EXPECT_EQ(Build(PtlVadarodPackage_AGRIC, 166, 2).size(), 260u);
    // AGRIC has a text and a binary form; the abbreviated form gives no frame.
    EXPECT_EQ(Build(PtlVadarodPackage_AGRIC, 166, 0), "");
}

// The AGRIC heading deviation is from the east and north variances of the heading
// baseline: at latitude and longitude 0 east is ECEF y, north z and up x, so
// variances east 0.01, north 0.04 and up 1.0 m^2 over a 2 m baseline give
// atan(sqrt(0.05) / 2) = 6.38 degrees.
TEST_F(SolutionPack, AgricHeadingDeviationFromEastAndNorthVariances) {
    // A point on the equator at the ellipsoid's semi-major axis, so latitude, longitude and height
    // are all 0.
    const double origin[3] = {6378137.0, 0.0, 0.0};
    std::memcpy(sol_->heading.basePos, origin, sizeof origin);
    std::memcpy(sol_->heading.sol.rr, origin, sizeof origin);
    sol_->heading.sol.rr[2] += 2.0;  // 2 m north
    sol_->heading.sol.stat = 1;
    // The variances are in ECEF order, so the large 1.0 belongs to x, which is up here. If it were
    // counted in, the result would be atan(sqrt(1.05) / 2), about 27 degrees, far outside the
    // tolerance.
    const float q[6] = {1.0f, 0.01f, 0.04f, 0, 0, 0};  // xx, yy, zz, xy, yz, zx
    std::memcpy(sol_->heading.sol.qr, q, sizeof q);
    AgricInfo a;
    GetAGRICInfo(sol_.get(), &a);
    EXPECT_NEAR(a.headingSigma, 6.3794, 1e-3);
}
