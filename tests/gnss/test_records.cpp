// Observation and navigation records: wavelengths, duplicate removal, observation sorting, the time
// screen and the navigation text file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss/satno.h"
#include "temp_dir.h"

namespace {

// Hand-built records are passed to the record functions, and the resulting fields, counts and
// return codes are compared with literals or with values worked out from kC. Tests that need a
// navigation store take a local Store, whose vectors own the ephemeris lists while its NavData
// only points into them. The duplicate-removal test instead allocates its lists with malloc and
// calloc, because freenav takes them over at the end. The file tests write text into a temporary
// directory, read it back with readnav into a second store, and check both what the format carries
// and what it drops.
constexpr double kC = 299792458.0;

// A store of the RTCM record's shape: 198 ephemerides and 27 GLONASS ephemerides, all empty.
struct Store {
    // These vectors own the memory that nav->eph and nav->geph point to. They must not be resized
    // after construction, since a reallocation would leave both pointers dangling.
    std::vector<Ephemeris> eph;
    std::vector<GloEphemeris> geph;
    NavData* nav = new NavData{};
    // Clearing matters because a value-initialised entry is not an empty one: empty entries also
    // hold nonzero markers such as slot -1. Count and capacity are both set to the full list size,
    // so lookups by satellite index see every entry.
    Store(int n = 198, int ng = 27) : eph(n), geph(ng) {
        for (auto& e : eph) clearEphemeris(&e);
        for (auto& g : geph) clearGloEphemeris(&g);
        nav->eph = eph.data();
        nav->n = nav->nmax = n;
        nav->geph = geph.data();
        nav->ng = nav->ngmax = ng;
    }
    // Only the NavData is deleted here; the lists it points to are released by the vectors.
    // Calling freenav on a Store's record would therefore hand it memory that belongs to the
    // vectors.
    ~Store() { delete nav; }
    // A copy would share the nav pointer and delete it twice, and its lists would still be those
    // of the source object.
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
};

GnssTime at(int64_t sec, double frac = 0.0) {
    return GnssTime{sec, frac};
}

TEST(Records, EmptyEntries) {
    Ephemeris e;
    // The nonzero fill makes a byte that clearEphemeris leaves untouched show up in the checks
    // below. The final loop runs to sizeof, so padding bytes must be zeroed as well.
    memset(&e, 0x5A, sizeof(e));
    clearEphemeris(&e);
    const auto* b = reinterpret_cast<const uint8_t*>(&e);
    EXPECT_EQ(b[0] | b[1], 0);
    EXPECT_EQ(b[2], 255);
    EXPECT_EQ(b[3], 255);
    for (size_t i = 4; i < sizeof(e); i++) ASSERT_EQ(b[i], 0) << i;

    GloEphemeris g;
    memset(&g, 0x5A, sizeof(g));
    clearGloEphemeris(&g);
    EXPECT_EQ(g.sat, 0);
    EXPECT_EQ(g.slot, -1);
    EXPECT_EQ(g.tof.time, 0);

    Almanac a;
    memset(&a, 0x5A, sizeof(a));
    clearAlmanac(&a);
    EXPECT_EQ(a.sat, 0);
    EXPECT_EQ(a.system, 255);
    EXPECT_EQ(a.prn, 0);
    EXPECT_EQ(a.health, -1);
    EXPECT_EQ(a.semiMajorAxis, 0.0);
}

// Pins the byte layout of the parameter block, so reordering or resizing a field before the probed
// ones fails here. Each offset is a member start plus 8 bytes per double: leapNow is the fifth
// double of utcGps, hence 4 * 8 = 32, and ionBds[7] lies 7 * 8 = 56 bytes into the array that
// starts at 608.
TEST(Records, ParameterRecordIsTheStoreSpan) {
    NavData* nav = new NavData{};
    nav->ionUtc.utcGps.leapNow = 18.0;
    nav->ionUtc.ionBds[7] = 1.5e5;
    nav->ionUtc.leapTable[0][6] = -18.0;
    NavBlock* blk = new NavBlock{};
    navToIonUtc(nav, &blk->ionUtc);
    const auto* raw = reinterpret_cast<const uint8_t*>(blk) + 61560;
    double v;
    memcpy(&v, raw + 32, 8);  // GPS leapNow
    EXPECT_EQ(v, 18.0);
    memcpy(&v, raw + 608 + 56, 8);
    EXPECT_EQ(v, 1.5e5);
    memcpy(&v, raw + 736 + 48, 8);
    EXPECT_EQ(v, -18.0);
    delete blk;
    delete nav;
}

TEST(Records, CarrierWavelengths) {
    Store st;
    // GLONASS entries are indexed by slot number minus one, so R07 sits at index 6. Entry 7 stays
    // empty, which gives the R08 case its zero wavelength.
    st.geph[6].sat = static_cast<int16_t>(satid2no("R07"));
    st.geph[6].frequency = -7;
    const int r07 = satid2no("R07"), r08 = satid2no("R08"), e01 = satid2no("E01"), c01 = satid2no("C01"),
              c30 = satid2no("C30"), i01 = satid2no("I01");
    // In these cases frq is the zero-based frequency slot, code -1 asks for the default signal of
    // that slot, and lambda 0.0 means no wavelength is known. For R07 with channel -7 the first
    // slot is 1602 MHz - 7 * 0.5625 MHz = 1598.0625 MHz, about 0.1876 m. The third slot has no
    // channel term, yet it still yields 0 without navigation data. Satellite numbers 0 and 199 lie
    // just outside 1 to 198 and still get a wavelength.
    struct {
        int sat, frq, code;
        bool withNav;
        double lambda;
    } const cases[] = {
        {r07, 0, -1, true, kC / (1602e6 - 7 * 562.5e3)},
        {r07, 1, -1, true, kC / (1246e6 - 3.0625e6)},
        {r07, 2, -1, true, 0.24940617541232504},
        {r07, 2, -1, false, 0.0},
        {r07, 0, -1, false, 0.0},
        {r08, 0, -1, true, 0.0},  // no ephemeris of the satellite
        {r07, 3, -1, true, 0.0},
        {e01, 1, -1, false, 0.2483493695843067},  // E5b
        {e01, 2, -1, false, 0.25482804879085386},
        {e01, 3, -1, false, 0.0},
        {e01, 5, -1, false, 0.0},
        {c01, 0, -1, false, 0.19203948631027648},
        {c01, 2, -1, false, 0.2363324646044209},
        {c01, 3, -1, false, 0.0},
        {c30, 1, -1, false, 0.25482804879085386},  // default slot code 5I
        {c30, 0, 12, false, 0.19029367279836487},  // 1X
        {c30, 2, 29, false, 0.2483493695843067},   // 7X
        {c30, 0, 1, false, 0.0},                   // 1C unknown for BeiDou-3
        {i01, 0, -1, false, 0.25482804879085386},
        {i01, 1, -1, false, 0.0},
        {5, 1, -1, false, 0.24421021342456825},
        {5, 6, -1, false, 0.12030059774609274},
        {5, 7, -1, false, 0.0},
        {5, -1, -1, false, 0.0},
        {0, 0, -1, false, 0.19029367279836487},
        {199, 2, -1, false, 0.25482804879085386},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(satwavelen(c.sat, c.frq, c.code, c.withNav ? st.nav : nullptr), c.lambda)
            << "sat " << c.sat << " slot " << c.frq << " code " << c.code;
    }
}

TEST(Records, UniqnavRemovesDuplicatesAndSetsWavelengths) {
    NavData* nav = new NavData{};
    // Only the fields set here differ between entries; the rest keep their cleared values, so they
    // cannot make two entries look distinct.
    auto eph = [](int sat, int iode, int64_t ttr, int64_t toe) {
        Ephemeris e;
        clearEphemeris(&e);
        e.sat = static_cast<int16_t>(sat);
        e.iode = iode;
        e.ttr = at(ttr);
        e.toe = at(toe);
        return e;
    };
    nav->n = nav->nmax = 5;
    // The lists are heap blocks of their own because uniqnav may shrink them and freenav releases
    // them. The test never frees them itself.
    nav->eph = static_cast<Ephemeris*>(malloc(5 * sizeof(Ephemeris)));
    nav->eph[0] = eph(7, 1, 200, 300);
    nav->eph[1] = eph(3, 1, 100, 300);
    nav->eph[2] = eph(3, 1, 100, 400);  // same satellite and IODE as the sorted neighbour
    nav->eph[3] = eph(3, 2, 100, 500);
    nav->eph[4] = eph(7, 1, 200, 300);

    const int r05 = satid2no("R05");
    // Channel number 2 is given to all three entries, so whichever survive lead to the same
    // GLONASS wavelengths checked below.
    auto geph = [&](int health, int64_t toe, int64_t tof) {
        GloEphemeris g;
        clearGloEphemeris(&g);
        g.sat = static_cast<int16_t>(r05);
        g.frequency = 2;
        g.health = health;
        g.toe = at(toe);
        g.tof = at(tof);
        return g;
    };
    nav->ng = nav->ngmax = 3;
    nav->geph = static_cast<GloEphemeris*>(malloc(3 * sizeof(GloEphemeris)));
    nav->geph[0] = geph(0, 1000, 990);
    nav->geph[1] = geph(1, 1000, 995);  // differs only in health (and frame time): kept
    nav->geph[2] = geph(0, 1000, 990);

    nav->ns = nav->nsmax = 2;
    nav->seph = static_cast<SbasEphemeris*>(calloc(2, sizeof(SbasEphemeris)));
    nav->seph[0].sat = nav->seph[1].sat = 180;
    nav->seph[0].t0 = nav->seph[1].t0 = at(5000);

    uniqnav(nav);
    // Five entries become three: the second copy for satellite 7 goes, and so does the satellite 3
    // entry with toe 400, because a matching IODE is enough even when toe differs. The entry with
    // toe 300 is the one kept.
    ASSERT_EQ(nav->n, 3);
    // Capacity drops to the new count, so code that appends after uniqnav has to grow the list
    // first.
    EXPECT_EQ(nav->nmax, 3);
    EXPECT_EQ(nav->eph[0].sat, 3);
    EXPECT_EQ(nav->eph[0].toe.time, 300);
    EXPECT_EQ(nav->eph[1].iode, 2);
    EXPECT_EQ(nav->eph[2].sat, 7);
    EXPECT_EQ(nav->ng, 2);
    EXPECT_EQ(nav->ngmax, 2);
    EXPECT_EQ(nav->ns, 1);
    // Wavelength rows are indexed by satellite number minus one. Channel 2 puts the first GLONASS
    // slot at 1602 + 2 * 0.5625 = 1603.125 MHz, so this row depends on the surviving ephemeris.
    EXPECT_DOUBLE_EQ(nav->wavelength[r05 - 1][0], kC / (1602e6 + 2 * 562.5e3));
    EXPECT_DOUBLE_EQ(nav->wavelength[0][1], 0.24421021342456825);
    EXPECT_DOUBLE_EQ(nav->wavelength[satid2no("C30") - 1][2], 0.2363324646044209);

    freenav(nav, 0xFF);
    EXPECT_EQ(nav->eph, nullptr);
    // Joining the counts with OR gives zero only if each one is zero. The NavData itself is not
    // released by freenav and is deleted separately.
    EXPECT_EQ(nav->n | nav->nmax | nav->ng | nav->ngmax | nav->ns | nav->nsmax, 0);
    delete nav;
}

TEST(Records, SortObsAndCountEpochs) {
    auto ob = [](int sat, int rcv, double t) {
        ObsData o{};
        o.time = timeadd(at(1700000000), t);
        o.sat = static_cast<uint8_t>(sat);
        o.receiver = static_cast<uint8_t>(rcv);
        return o;
    };
    struct {
        const char* what;
        std::vector<ObsData> in;
        // The expected return value is the number of epochs, and count is what remains after
        // duplicates are removed. Times 0.5 ms apart share an epoch while 2 ms apart do not, but a
        // 0.5 ms difference is still enough to keep both observations. In the unsorted case the
        // repeated satellite 2 at time 0 is dropped, so five observations become four, at times 0,
        // 1 and 2.
        int epochs, count;
    } const cases[] = {
        {"empty", {}, 0, 0},
        {"one", {ob(3, 1, 0)}, 1, 1},
        {"duplicate", {ob(3, 1, 0), ob(3, 1, 0)}, 1, 1},
        {"same sat other receiver", {ob(3, 1, 0), ob(3, 2, 0)}, 1, 2},
        {"0.5 ms apart", {ob(3, 1, 0), ob(4, 1, 0.0005)}, 1, 2},
        {"2 ms apart", {ob(3, 1, 0), ob(4, 1, 0.002)}, 2, 2},
        {"near duplicate kept", {ob(3, 1, 0), ob(3, 1, 0.0005)}, 1, 2},
        {"three epochs unsorted", {ob(9, 1, 2), ob(2, 1, 0), ob(5, 1, 1), ob(1, 1, 1), ob(2, 1, 0)}, 3, 4},
    };
    for (const auto& c : cases) {
        // sortobs reorders the array in place through set.data, so each case works on a copy. The
        // vector keeps its size; only the first set.count elements are meaningful afterwards.
        std::vector<ObsData> v = c.in;
        ObsSet set{static_cast<int32_t>(v.size()), static_cast<int32_t>(v.size()), v.data()};
        EXPECT_EQ(sortobs(&set), c.epochs) << c.what;
        EXPECT_EQ(set.count, c.count) << c.what;
        for (int i = 1; i < set.count; i++) EXPECT_LE(cmpobs(&v[i - 1], &v[i]), 0) << c.what;
    }
    // order: time first, then receiver, then satellite
    ObsData a = ob(9, 1, 0), b = ob(2, 2, 0), c = ob(1, 1, 0.002);
    // Receiver 1 precedes receiver 2 although its satellite number is higher. In the next check
    // the later time outweighs both a lower receiver and a lower satellite number.
    EXPECT_LT(cmpobs(&a, &b), 0);
    EXPECT_LT(cmpobs(&b, &c), 0);
}

// Both bounds and the interval grid allow about 1 ms of slack: a start 0.9 ms after the epoch
// passes and one 1.1 ms after it fails. A zero time switches that bound off, and a zero interval
// switches the grid test off. With a 30 s interval, 100 s leaves a remainder of 10 s and fails,
// while 120 s passes.
TEST(Records, TimeScreen) {
    GnssTime t0 = gpst2time(2300, 0.0);
    GnssTime none{};
    struct {
        double tow, tint;
        GnssTime ts, te;
        int pass;
    } const cases[] = {
        {100.0005, 1.0, none, none, 1},
        {100.9995, 1.0, none, none, 1},
        {100.5, 1.0, none, none, 0},
        {100.5, 0.0, none, none, 1},
        {100.0, 1.0, timeadd(t0, 100.0009), none, 1},
        {100.0, 1.0, timeadd(t0, 100.0011), none, 0},
        {100.0, 1.0, none, timeadd(t0, 99.9991), 1},
        {100.0, 1.0, none, timeadd(t0, 99.9989), 0},
        {100.0, 1.0, none, timeadd(t0, 100.0), 1},
        {100.0, 30.0, none, none, 0},
        {120.0, 30.0, none, none, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(screent(timeadd(t0, c.tow), c.ts, c.te, c.tint), c.pass) << c.tow;
    // before the GPS epoch the time of week counts as 0
    EXPECT_EQ(screent(at(1000, 0.5), none, none, 7.0), 1);
}

Ephemeris sampleEph(int sat, double scale) {
    Ephemeris e;
    clearEphemeris(&e);
    e.sat = static_cast<int16_t>(sat);
    e.iode = 77;
    e.iodc = 333;
    e.uraIndex = 2;
    e.health = 0;
    e.week = 2300;
    e.code = 1;
    e.flag = 1;
    e.toe = at(1700006400, 0.25);  // fraction is not carried
    e.toc = at(1700006416);
    e.ttr = at(1700000123);
    // The 21 doubles from semiMajorAxis onwards are filled through one pointer, so they must stay
    // contiguous in Ephemeris. Powers of -3.1 alternate the sign and the division by 7 gives long
    // fractions: with scale 1, element 1 is 2 * -3.1 / 7, about -0.886.
    double* f = &e.semiMajorAxis;
    for (int i = 0; i < 21; i++) f[i] = scale * (1.0 + i) * std::pow(-3.1, i % 7) / 7.0;  // 21 doubles
    e.groupDelay[1] = 4e-9;                                                               // not carried
    return e;
}

TEST(Records, NavFileRoundTrip) {
    TempDir dir;
    std::string path = dir.file("nav.txt");
    Store src;
    const int sats[] = {
        1, 32, satid2no("E36"), satid2no("C63"), satid2no("J01"), satid2no("I07"), satid2no("S42")};
    // Scales run from 1e-9 for the first satellite to 1e9 for the last, so the text format has to
    // hold its precision over 18 decades.
    for (int k = 0; k < 7; k++) src.eph[sats[k] - 1] = sampleEph(sats[k], std::pow(10.0, 3 * k - 9));
    src.eph[9] = sampleEph(10, 1.0);
    src.eph[9].ttr = at(0);  // never received: not written
    GloEphemeris& g = src.geph[26];
    g.sat = static_cast<int16_t>(satid2no("R27"));
    g.slot = 27;
    g.iode = 85;
    g.frequency = -7;
    g.health = 0;
    g.accuracyIndex = 4;
    g.age = 3;
    g.toe = at(1700004500);
    g.tof = at(1700004420);
    double* gf = g.position;
    // Twelve consecutive doubles starting at position are filled. The clock terms are assigned
    // after the loop so that it cannot overwrite them.
    for (int i = 0; i < 12; i++) gf[i] = 1.2345678901234567e7 / std::pow(7.0, i);
    g.tauN = -2.2e-5;
    g.gammaN = 9.094947017729282e-13;
    g.dTauN = -2.79e-9;
    IonUtcRecord& r = src.nav->ionUtc;
    for (int i = 0; i < 8; i++) r.ionGps[i] = (i + 1) * 1.1e-8 * std::pow(10.0, i);
    // The leap second fields are nonzero here on purpose: the reader is expected to leave them at
    // 0, which shows that the file does not carry them. The separate leapSeconds value does
    // survive.
    r.utcGps = UtcParams{-9.3e-10, 1.7e-15, 405504.0, 2299.0, 18.0, 18.0, 1929.0, 7.0};
    src.nav->leapSeconds = 18;
    ASSERT_EQ(savenav(path.c_str(), src.nav), 1);

    Store dst;
    dst.nav->ionUtc.utcGps.leapFuture = 99.0;  // cleared by the IONUTC line
    dst.nav->ionUtc.ionQzs[0] = 5.0;           // untouched
    ASSERT_EQ(readnav(path.c_str(), dst.nav), 1);
    EXPECT_EQ(dst.nav->n, 198);
    EXPECT_EQ(dst.nav->ng, 27);

    // The tolerance is relative, so it suits values of any size: for 2.6e7 it allows 2.6e-7.
    // Decimal text need not restore the last bits of a double.
    auto near15 = [](double a, double b) { return a == b || std::fabs(a - b) <= 1e-14 * std::fabs(a); };
    for (int s : sats) {
        const Ephemeris &a = src.eph[s - 1], &b = dst.eph[s - 1];
        EXPECT_EQ(b.sat, s);
        EXPECT_EQ(b.iode, a.iode);
        EXPECT_EQ(b.iodc, a.iodc);
        EXPECT_EQ(b.uraIndex, a.uraIndex);
        EXPECT_EQ(b.health, a.health);
        EXPECT_EQ(b.code, a.code);
        EXPECT_EQ(b.flag, a.flag);
        EXPECT_EQ(b.toe.time, a.toe.time);
        EXPECT_EQ(b.toe.sec, 0.0);
        EXPECT_EQ(b.toc.time, a.toc.time);
        EXPECT_EQ(b.ttr.time, a.ttr.time);
        const double *fa = &a.semiMajorAxis, *fb = &b.semiMajorAxis;
        for (int i = 0; i < 21; i++) EXPECT_PRED2(near15, fa[i], fb[i]) << "sat " << s << " field " << i;
        EXPECT_EQ(b.week, 0);  // not carried
        EXPECT_EQ(b.groupDelay[1], 0.0);
        EXPECT_NE(b.system, 255);  // a filled entry does not carry the empty marker
    }
    // Satellite 10 had a zero ttr and was skipped on writing, so its entry in the new store is
    // still empty.
    EXPECT_EQ(dst.eph[9].sat, 0);
    const GloEphemeris& h = dst.geph[26];
    EXPECT_EQ(h.sat, g.sat);
    EXPECT_EQ(h.slot, 27);
    EXPECT_EQ(h.iode, 85);
    EXPECT_EQ(h.frequency, -7);
    EXPECT_EQ(h.accuracyIndex, 4);
    EXPECT_EQ(h.age, 3);
    EXPECT_EQ(h.toe.time, g.toe.time);
    EXPECT_EQ(h.tof.time, g.tof.time);
    for (int i = 0; i < 12; i++) EXPECT_PRED2(near15, (&g.position[0])[i], (&h.position[0])[i]) << i;
    const IonUtcRecord& q = dst.nav->ionUtc;
    for (int i = 0; i < 8; i++) EXPECT_PRED2(near15, q.ionGps[i], r.ionGps[i]);
    EXPECT_PRED2(near15, q.utcGps.utcBias, r.utcGps.utcBias);
    EXPECT_PRED2(near15, q.utcGps.utcDrift, r.utcGps.utcDrift);
    EXPECT_EQ(q.utcGps.refTime, 405504.0);
    EXPECT_EQ(q.utcGps.refWeek, 2299.0);
    EXPECT_EQ(q.utcGps.leapNow, 0.0);
    EXPECT_EQ(q.utcGps.leapFuture, 0.0);
    EXPECT_EQ(q.ionQzs[0], 5.0);
    EXPECT_EQ(dst.nav->leapSeconds, 18);
}

TEST(Records, NavFileGarbageAndBounds) {
    TempDir dir;
    std::string path = dir.file("nav.txt");
    {
        // The enclosing block closes the stream, which flushes the text to disk before readnav
        // opens the file.
        std::ofstream os(path);
        os << "garbage without comma\n"
           << "X99,1,2,3\n"
           << ",1,2,3\n"
           << "G03,12,13\n"  // short line: the rest keeps the empty values
           << "G20,1,1,1,0,1700000000,1700000000,1700000000,2.6E7\n"  // beyond a 5-entry store
           << "R20,5,1,0,0,0,1700000000,1700000000,1.0E7\n"           // beyond a 3-entry GLONASS store
           << std::string(5000, 'G') << ",1\n"                        // over-long line
           << "R02,9,-3\n"
           << "IONUTC,1e-8,2e-8\n";
    }
    // stores exactly as large as their counts: any write past them is caught by the sanitizers
    Store st(5, 3);
    // Malformed or out-of-range lines are skipped without failing the read. The return value is 0
    // only in the case below where the file does not exist.
    ASSERT_EQ(readnav(path.c_str(), st.nav), 1);
    EXPECT_EQ(st.eph[2].sat, 3);
    EXPECT_EQ(st.eph[2].iode, 12);
    EXPECT_EQ(st.eph[2].iodc, 13);
    EXPECT_EQ(st.eph[2].semiMajorAxis, 0.0);
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(st.eph[i].sat, 0) << i;
    // Slot 2 maps to index 1, within the three entries. This line follows the over-long one, so it
    // also shows that reading picks up again at the next line.
    EXPECT_EQ(st.geph[1].sat, satid2no("R02"));
    EXPECT_EQ(st.geph[1].frequency, -3);
    EXPECT_EQ(st.geph[0].sat, 0);
    EXPECT_EQ(st.geph[2].sat, 0);
    EXPECT_EQ(st.nav->ionUtc.ionGps[1], 2e-8);
    EXPECT_EQ(st.nav->ionUtc.ionGps[2], 0.0);

    // a store without lists is left alone
    NavData* empty = new NavData{};
    EXPECT_EQ(readnav(path.c_str(), empty), 1);
    delete empty;

    EXPECT_EQ(readnav(dir.file("missing.txt").c_str(), st.nav), 0);
    // The parent directories do not exist, so the output file cannot be created and savenav
    // reports 0.
    EXPECT_EQ(savenav(dir.file("no/such/dir/nav.txt").c_str(), st.nav), 0);
}

TEST(Records, FreeObs) {
    // Count 3 and capacity 4 differ so that each must be reset on its own. freeobs takes over the
    // calloc block, while the set itself stays on the stack.
    ObsSet set{3, 4, static_cast<ObsData*>(calloc(4, sizeof(ObsData)))};
    freeobs(&set);
    EXPECT_EQ(set.data, nullptr);
    EXPECT_EQ(set.count, 0);
    EXPECT_EQ(set.capacity, 0);
}

}  // namespace
