/*
 * Tests time arithmetic, calendar conversion, the GPS, Galileo, BDS, GLONASS and UTC scales, and
 * time as text. Expected values come from a Python helper script, from the tzdata leap-second
 * list, or from cases worked by hand. A time is a count of whole seconds since 1970 plus a
 * fraction, and many checks compare both parts exactly. The leap-second table, the GPS reference
 * week, the trace level and the clock offset are shared state, so a test that changes one puts it
 * back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "gnss/gtime.h"
#include "gnss/records.h"
#include "gnss_test_util.h"
#include "runtime/trace.h"
#include "platform/os.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

std::string str(GnssTime t, int n = 0) {
    char s[64];
    time2str(t, s, n);
    return s;
}

std::string runPython(const std::string& args) {
    return commandOutput("/usr/bin/python3 " RCV_SOURCE_DIR "/tests/gnss/tools/time_oracle.py " + args);
}

// Saves the leap-second table and puts it back at the end of a test.
struct LeapGuard {
    // Also serves the tests as the unmodified table, to reset to or compare with in the middle of
    // a test.
    double saved[LEAP_COPY_ROWS][LEAP_COLS];
    LeapGuard() { GetLeapTable(&saved[0][0]); }
    // Runs as well when a failed ASSERT leaves the test early, so a changed table does not reach
    // the next test.
    ~LeapGuard() { UpdateLeapTable(&saved[0][0]); }
};

TEST(Gtime, CalendarAgainstPythonDatetime) {
    std::istringstream in(runPython("calendar 5000 2024"));
    long long unix;
    double ep[6];
    int n = 0;
    while (in >> unix >> ep[0] >> ep[1] >> ep[2] >> ep[3] >> ep[4] >> ep[5]) {
        // Eighths are exact in binary, so the fraction must survive the round trip without any
        // tolerance.
        double frac = (n % 7) / 8.0;
        ep[5] += frac;
        GnssTime t = epoch2time(ep);
        ASSERT_EQ(t.time, unix) << ep[0] << "-" << ep[1] << "-" << ep[2];
        ASSERT_EQ(t.sec, frac);
        double back[6];
        time2epoch(t, back);
        for (int i = 0; i < 6; i++) ASSERT_EQ(back[i], ep[i]) << unix << " field " << i;
        n++;
    }
    // If the script fails, the loop above ends early or never runs, and only this count reveals
    // it.
    EXPECT_EQ(n, 5000);
}

TEST(Gtime, CalendarEdges) {
    EXPECT_EQ(T(2017, 1, 1).time, 1483228800);
    EXPECT_EQ(T(1980, 1, 6).time, GPST0_SEC);
    EXPECT_EQ(T(2038, 1, 19, 3, 14, 8).time, INT64_C(2147483648));  // past the 32-bit limit
    EXPECT_EQ(T(2099, 12, 31, 23, 59, 59).time, INT64_C(4102444799));
    EXPECT_EQ(T(2024, 2, 29, 12).time + 43200, T(2024, 3, 1).time);
    GnssTime h = T(2017, 1, 1, 0, 0, 1.25);
    EXPECT_EQ(h.time, 1483228801);
    EXPECT_EQ(h.sec, 0.25);

    // A year of 1969 or 2100, a month outside 1 to 12, or a NaN in either gives the zero time
    // instead of a wrong date.
    const double bad[][6] = {{1969, 12, 31, 0, 0, 0}, {2017, 13, 1, 0, 0, 0}, {2017, 0, 1, 0, 0, 0},
                             {2100, 1, 1, 0, 0, 0},   {NAN, 1, 1, 0, 0, 0},   {2017, NAN, 1, 0, 0, 0}};
    for (const auto& ep : bad) {
        GnssTime t = epoch2time(ep);
        EXPECT_EQ(t.time, 0) << ep[0] << " " << ep[1];
        EXPECT_EQ(t.sec, 0.0);
    }
    // Absurd fields and extreme times give some value, never undefined arithmetic.
    const double wild[6] = {2017, 1, 1e300, -1e300, NAN, 1e300};
    (void)epoch2time(wild);
    const GnssTime extremes[] = {{INT64_MAX, 0.5}, {INT64_MIN, 0.0}};
    for (GnssTime e : extremes) {
        (void)time_str(e, 3);
        (void)timediff(e, GnssTime{INT64_MIN + 1, 0.0});
        (void)timeadd(e, 1e300);
        (void)timeadd(e, -2.0);
        int w;
        (void)time2gst(e, &w);
        (void)time2bdt(e, &w);
        (void)time2gpst(e, &w);
        (void)time2doy(e);
    }
    // Before 1970 the calendar still counts backwards from it.
    double ep[6];
    // The fraction counts forward even for negative times: -1 + 0.5 is half a second before 1970,
    // which is 23:59:59.5 on 31 December 1969.
    time2epoch(GnssTime{-1, 0.5}, ep);
    EXPECT_EQ(ep[0], 1969);
    EXPECT_EQ(ep[2], 31);
    EXPECT_EQ(ep[5], 59.5);

    GnssTime day;
    // 12 * 3600 + 30 * 60 + 15.5 = 45015.5, and day receives the midnight before it.
    EXPECT_EQ(time2sec(T(2024, 3, 1, 12, 30, 15.5), &day), 45015.5);
    EXPECT_EQ(day.time, T(2024, 3, 1).time);
    // Days of the year count from 1. In leap year 2024, January and February have 60 days, so noon
    // on 1 March is 61.5.
    EXPECT_EQ(time2doy(T(2024, 3, 1, 12)), 61.5);
    EXPECT_EQ(time2doy(T(2023, 1, 1)), 1.0);
}

TEST(Gtime, WeeksAndScales) {
    EXPECT_EQ(gpst2time(2048, 0).time, T(2019, 4, 7).time);
    // Seconds far out of range, or NaN, are taken as 0, which leaves the start of the week.
    EXPECT_EQ(gpst2time(2048, 2e9).time, gpst2time(2048, 0).time);
    EXPECT_EQ(gpst2time(2048, NAN).time, gpst2time(2048, 0).time);
    GnssTime neg = gpst2time(0, -0.5);
    EXPECT_EQ(neg.time, GPST0_SEC);
    // A negative fraction is kept as it is here and no second is borrowed, unlike in timeadd
    // below.
    EXPECT_EQ(neg.sec, -0.5);

    int week = -7;
    // Before the GPS epoch the result is 0 and week is not written, which the -7 set beforehand
    // shows.
    EXPECT_EQ(time2gpst(T(1980, 1, 5), &week), 0.0);
    EXPECT_EQ(week, -7);
    EXPECT_EQ(time2gpst(gpst2time(2300, 345678.25), &week), 345678.25);
    EXPECT_EQ(week, 2300);
    // BDS and Galileo time behave differently before their epochs: week becomes 0 and the seconds
    // go negative, here by one day.
    EXPECT_EQ(time2bdt(T(2005, 12, 31), &week), -86400.0);
    EXPECT_EQ(week, 0);

    // Galileo weeks are GPS weeks - 1024; BDS time is GPS time - 14 s, week 0 at GPS week 1356.
    EXPECT_EQ(time2gst(gpst2time(2100, 100.5), &week), 100.5);
    EXPECT_EQ(week, 1076);
    EXPECT_EQ(time2gst(T(1999, 8, 21), &week), -86400.0);
    EXPECT_EQ(week, 0);
    EXPECT_EQ(time2bdt(gpst2bdt(gpst2time(1356, 14.0)), &week), 0.0);
    EXPECT_EQ(week, 0);
    // 100 - 14 = 86 seconds, in week 2300 - 1356 = 944.
    EXPECT_EQ(time2bdt(gpst2bdt(gpst2time(2300, 100.0)), &week), 86.0);
    EXPECT_EQ(week, 944);
    EXPECT_EQ(timediff(bdt2gpst(bdt2time(944, 86.0)), gpst2time(2300, 100.0)), 0.0);
    EXPECT_EQ(timediff(gst2time(1076, 5.0), gpst2time(2100, 5.0)), 0.0);

    GnssTime a = timeadd(GnssTime{10, 0.75}, 0.5);
    EXPECT_EQ(a.time, 11);
    EXPECT_EQ(a.sec, 0.25);
    // Whole seconds are rounded down so that the fraction stays at or above 0: 10.25 - 1.5 = 8.75
    // is held as 8 and 0.75.
    a = timeadd(GnssTime{10, 0.25}, -1.5);
    EXPECT_EQ(a.time, 8);
    EXPECT_EQ(a.sec, 0.75);
    EXPECT_EQ(timediff(GnssTime{10, 0.25}, GnssTime{12, 0.75}), -2.5);
    a = timeadd(T(2037, 12, 31), 86400.0 * (365 + 365 + 366));  // keeps counting past 2038
    EXPECT_EQ(a.time, T(2040, 12, 31).time);
}

TEST(Gtime, WeekNumbers) {
    ASSERT_EQ(GetGpsRefWeek(), 2048);
    // A 10-bit week is placed in the 1024-week cycle that brings it closest to the reference. With
    // reference 2048, week 512 may lie 512 weeks ahead at 2560, but 513 would be one too many and
    // becomes 2561 - 1024 = 1537.
    const int gps[][2] = {{0, 2048}, {512, 2560}, {513, 1537}, {1023, 2047}, {100, 2148}};
    for (const auto& c : gps) EXPECT_EQ(adjgpsweek(c[0]), c[1]) << c[0];
    SetGpsRefWeek(2300);
    EXPECT_EQ(adjgpsweek(200), 2248);
    // The assertion at the top of this test depends on the reference being back at 2048.
    SetGpsRefWeek(2048);

    // Almanac weeks have 8 bits and are resolved to the cycle of 256 nearest to t. Near week 2300,
    // week 10 becomes 2304 + 10 = 2314, and near week 2050, week 250 becomes 1792 + 250 = 2042. A
    // week above 255, or a time before the system's epoch, leaves the number unchanged.
    struct {
        GnssTime t;
        int sys, week, full;
    } const alm[] = {
        {gpst2time(2300, 0), 1, 10, 2314},  {gpst2time(2300, 0), 1, 300, 300},
        {gpst2time(2300, 0), 1, 100, 2404}, {gpst2time(2050, 0), 1, 250, 2042},
        {gpst2time(2300, 0), 1, 240, 2288}, {T(1980, 1, 1), 1, 10, 10},
        {bdt2time(944, 0), 32, 190, 958},   {T(2005, 1, 1), 32, 5, 5},
    };
    for (const auto& c : alm) EXPECT_EQ(adj_almweek(c.t, c.sys, c.week), c.full) << c.week;
}

// UTC instants after each leap second and the GPS - UTC offset from then on,
// from tzdata's leap-seconds.list (NTP seconds and TAI - UTC).
std::vector<std::pair<int64_t, int>> leapsFromTzdata() {
    std::vector<std::pair<int64_t, int>> out;
    std::ifstream in("/usr/share/zoneinfo/leap-seconds.list");
    std::string line;
    while (std::getline(in, line)) {
        long long ntp;
        int tai;
        if (line.empty() || line[0] == '#' || std::sscanf(line.c_str(), "%lld %d", &ntp, &tai) != 2) continue;
        // NTP counts from 1900, which is 2208988800 seconds before 1970, and TAI is 19 seconds
        // ahead of GPS time. The 2017 row, 3692217600 with 37, becomes 1483228800 with 18. Rows
        // from before the first leap second after the GPS epoch are dropped.
        if (tai - 19 >= 1) out.emplace_back(ntp - 2208988800LL, tai - 19);
    }
    return out;
}

// GPS <-> UTC on both sides of every leap second.
void checkLeaps(const std::vector<std::pair<int64_t, int>>& list) {
    for (const auto& [u, n] : list) {
        GnssTime utc{u, 0.0};
        SCOPED_TRACE(str(utc));
        EXPECT_EQ(timediff(utc2gpst(utc), utc), n);
        // Half a second before the leap takes effect, the previous offset still applies.
        EXPECT_EQ(timediff(utc2gpst(GnssTime{u - 1, 0.5}), GnssTime{u - 1, 0.5}), n - 1);
        GnssTime g = timeadd(utc, n);
        EXPECT_EQ(gpst2utc(g).time, u);
        EXPECT_EQ(gpst2utc(timeadd(g, -1)).time, u);  // the inserted second has no UTC value of its own
        EXPECT_EQ(gpst2utc(timeadd(g, -2)).time, u - 1);
        EXPECT_EQ(gpst2utcleaps(g), -n);
        EXPECT_EQ(gpst2utcleaps(timeadd(g, -1.5)), -(n - 1));
    }
    // The last second before the first leap second in the list, when GPS time and UTC were still
    // equal.
    GnssTime early = T(1981, 6, 30, 23, 59, 59);
    EXPECT_EQ(utc2gpst(early).time, early.time);
    EXPECT_EQ(gpst2utc(early).time, early.time);
    EXPECT_EQ(gpst2utcleaps(early), 0.0);
}

TEST(Gtime, LeapSecondsAgainstTzdata) {
    auto list = leapsFromTzdata();
    // A missing or unreadable list comes back empty and would make checkLeaps pass without
    // checking anything.
    ASSERT_GE(list.size(), 18u);
    checkLeaps(list);
    // The same rule in plain dates for 2017: GPS second 17 falls in the inserted leap second and
    // shares its UTC value with second 18, while second 16 is still in the old year.
    EXPECT_EQ(gpst2utc(T(2017, 1, 1, 0, 0, 18)).time, T(2017, 1, 1).time);
    EXPECT_EQ(gpst2utc(T(2017, 1, 1, 0, 0, 17)).time, T(2017, 1, 1).time);
    EXPECT_EQ(gpst2utc(T(2017, 1, 1, 0, 0, 16)).time, T(2016, 12, 31, 23, 59, 59).time);
}

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

TEST(Gtime, ReadLeapsBothForms) {
    LeapGuard guard;
    TempDir dir;
    auto list = leapsFromTzdata();
    std::ostringstream rows, jd;
    rows << "# year month day hour min sec utc-gps\n2017 1 1 0 0 0\n";  // short line skipped
    // This form is written newest first and the other oldest first, yet both have to give the same
    // table with the newest row on top.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        double ep[6];
        time2epoch(GnssTime{it->first, 0}, ep);
        rows << ep[0] << " " << ep[1] << " " << ep[2] << " 0 0 0 " << -it->second << "  # TAI-UTC\n";
    }
    jd << " 1972 JAN  1 =JD 2441317.5  TAI-UTC=  10.0       S + (MJD - 41317.) X 0.0      S\n";  // before
                                                                                                 // 1980
    jd << " 1981 XYZ  1 =JD 2444786.5  TAI-UTC=  20.0       S\n";                                // bad month
    for (const auto& [u, n] : list) {
        double ep[6];
        time2epoch(GnssTime{u, 0}, ep);
        // This form states TAI - UTC, so 37 has to end up as 18 - 1 leap steps further on than 20,
        // that is, as -18 in the table. The Julian date is the same on each line, which shows that
        // the calendar date is what counts.
        jd << " " << ep[0] << " " << kMonths[static_cast<int>(ep[1]) - 1] << "  " << ep[2]
           << " =JD 2444786.5  TAI-UTC=  " << n + 19 << ".0       S + (MJD - 41317.) X 0.0      S\n";
    }
    for (const std::string& text : {rows.str(), jd.str()}) {
        UpdateLeapTable(&guard.saved[0][0]);
        // Starts from a table with a single row, so the checks below can pass only if the rows
        // were taken from the file.
        const double one[LEAP_COPY_ROWS][LEAP_COLS] = {{1990, 1, 1, 0, 0, 0, -6}};
        UpdateLeapTable(&one[0][0]);
        ASSERT_EQ(read_leaps(dir.write("leaps.txt", text).c_str()), 1);
        double table[LEAP_COPY_ROWS][LEAP_COLS];
        GetLeapTable(&table[0][0]);
        EXPECT_EQ(table[0][0], 2017);
        EXPECT_EQ(table[0][6], -18);
        EXPECT_EQ(table[list.size() - 1][0], 1981);
        // A year of 0 marks the end of the table, so no old row may remain after the new ones.
        EXPECT_EQ(table[list.size()][0], 0);
        checkLeaps(list);
    }
    // Nothing usable, or no file: 0 and the table is kept.
    EXPECT_EQ(
        read_leaps(dir.write("empty.txt", "# nothing\n2017 1 1\n 1975 JAN 1 =JD 1 TAI-UTC= 14.0\n").c_str()),
        0);
    EXPECT_EQ(read_leaps(dir.file("missing.txt").c_str()), 0);
    EXPECT_EQ(gpst2utcleaps(T(2020, 1, 1)), -18.0);
    // An overlong month word has to be refused as no month at all, without disturbing the parser.
    std::string longMonth = " 1981 JULYISTHEMONTHOFSUMMERANDTHISWORDISLONG 1 =JD 1 TAI-UTC= 20.0\n";
    EXPECT_EQ(read_leaps(dir.write("long.txt", longMonth).c_str()), 0);
}

TEST(Gtime, CheckUtcExtendsTable) {
    LeapGuard guard;
    auto nav = std::make_unique<NavData>();
    // The navigation data holds its own copy of the table, which has to start out equal to the
    // shared one.
    std::memcpy(nav->ionUtc.leapTable, guard.saved, sizeof(guard.saved));
    GnssTime now2024 = T(2024, 6, 1);

    UtcParams& gps = nav->ionUtc.utcGps;
    gps.leapNow = gps.leapFuture = 18;
    // The leap takes effect at the end of the given day. Day 7 is the last of week 1929, so this
    // means 2017-01-01.
    gps.leapWeek = 1929;
    gps.leapDay = 7;
    nav->leapSeconds = -1;
    EXPECT_EQ(checkutc(now2024, nav.get(), 1), 0);  // 2017-01-01 is not newer than the first row
    // The current offset is stored even when the table gains no row.
    EXPECT_EQ(nav->leapSeconds, 18);

    // A leap second announced for 2027-01-01.
    int week;
    double sow = time2gpst(T(2027, 1, 1), &week);
    gps.leapFuture = 19;
    gps.leapWeek = week;
    // 2027-01-01 is a Friday, 5 whole days into the week, which gives day 5. Counting from 1, that
    // is the Thursday whose end is the leap.
    gps.leapDay = sow / 86400.0;
    std::string traced;
    {
        ConsoleCapture con;
        int level = gettracelevel();
        // The update message is traced at level 1 and read from the captured console. The former
        // level is put back before the capture ends.
        tracelevel(1);
        EXPECT_EQ(checkutc(now2024, nav.get(), 1), 1);
        tracelevel(level);
        traced = con.text();
    }
    EXPECT_EQ(nav->leapSeconds, 18);
    double table[LEAP_COPY_ROWS][LEAP_COLS];
    GetLeapTable(&table[0][0]);
    const double row0[7] = {2027, 1, 1, 0, 0, 0, -19};
    for (int j = 0; j < 7; j++) EXPECT_EQ(table[0][j], row0[j]);
    // The 18 existing rows move down by one and are otherwise unchanged, with the end mark after
    // them.
    EXPECT_EQ(std::memcmp(table[1], guard.saved[0], sizeof(double) * 7 * 18), 0);
    EXPECT_EQ(table[19][0], 0);
    EXPECT_EQ(std::memcmp(nav->ionUtc.leapTable, table, sizeof(table)), 0);
    EXPECT_NE(traced.find("update leaps: 19\n"), std::string::npos) << traced;
    EXPECT_EQ(gpst2utcleaps(T(2027, 1, 1, 0, 0, 19)), -19.0);
    // Second 17 is the last one with the old offset, as the new leap second itself is inserted at
    // GPS second 18.
    EXPECT_EQ(gpst2utcleaps(T(2027, 1, 1, 0, 0, 17)), -18.0);
    EXPECT_EQ(checkutc(now2024, nav.get(), 1), 0);  // already in the table

    // BDS: the same announcement in BDS terms (UTC - BDT, BDS week and day).
    UpdateLeapTable(&guard.saved[0][0]);
    UtcParams& bds = nav->ionUtc.utcBds;
    // BDS time is 14 seconds behind GPS time, so 5 here matches 19 above. Its days count from 0,
    // so the same Thursday is day 4, and its week 1095 is GPS week 2451.
    bds.leapNow = 4;
    bds.leapFuture = 5;
    bds.leapWeek = 1095;
    bds.leapDay = 4;
    EXPECT_EQ(checkutc(now2024, nav.get(), 32), 1);
    GetLeapTable(&table[0][0]);
    for (int j = 0; j < 7; j++) EXPECT_EQ(table[0][j], row0[j]);

    // An event on 1 March is not a leap date; other systems are not read.
    UpdateLeapTable(&guard.saved[0][0]);
    sow = time2gpst(T(2027, 3, 1), &week);
    gps.leapWeek = week;
    gps.leapDay = sow / 86400.0;
    // A value checkutc would not store, so that the check below can tell whether the field was
    // written.
    nav->leapSeconds = -1;
    EXPECT_EQ(checkutc(now2024, nav.get(), 1), 0);
    EXPECT_EQ(nav->leapSeconds, -1);
    EXPECT_EQ(checkutc(now2024, nav.get(), 4), 0);
    EXPECT_EQ(checkutc(now2024, nullptr, 1), 0);
    EXPECT_EQ(gpst2utcleaps(T(2030, 1, 1)), -18.0);
}

TEST(Gtime, TextConversions) {
    // The arguments are a start position and a width. The D exponent is the Fortran form. A
    // negative start, a start at or past the end of the text, or a width of 256 gives 0.
    struct {
        const char* s;
        int i, n;
        double v;
    } const nums[] = {{"  1.5D+02", 0, 9, 150.0}, {"x3.25e1", 1, 6, 32.5}, {"12345", 1, 2, 23.0},
                      {"1 2", 0, 3, 1.0},         {"abc", 0, 3, 0.0},      {"1.0", -1, 3, 0.0},
                      {"1.0", 4, 3, 0.0},         {"1.0", 3, 3, 0.0},      {"1.0", 0, 256, 0.0}};
    for (const auto& c : nums) EXPECT_EQ(str2num(c.s, c.i, c.n), c.v) << c.s << " " << c.i << " " << c.n;

    GnssTime t{};
    EXPECT_EQ(str2time("> 17 1 1 0 0 0.5", 1, 30, &t), 0);
    EXPECT_EQ(t.time, T(2017, 1, 1).time);
    EXPECT_EQ(t.sec, 0.5);
    // Two-digit years are split between the centuries: 17 above means 2017 and 85 means 1985.
    EXPECT_EQ(str2time("85 1 1 0 0 0", 0, 20, &t), 0);
    EXPECT_EQ(t.time, T(1985, 1, 1).time);
    EXPECT_EQ(str2time("2017 1 1 0 0", 0, 20, &t), -1);
    EXPECT_EQ(str2time("2017 1 1 0 0 0", 0, 10, &t), -1);  // cut to five numbers
    EXPECT_EQ(str2time("1969 1 1 0 0 0", 0, 20, &t), 0);   // accepted, but no time
    EXPECT_EQ(t.time, 0);
    EXPECT_EQ(str2time("2017", 5, 20, &t), -1);
    std::string longText = "2020 2 3 4 5 6" + std::string(400, ' ');
    EXPECT_EQ(str2time(longText.c_str(), 0, 1000, &t), 0);
    EXPECT_EQ(t.time, T(2020, 2, 3, 4, 5, 6).time);

    GnssTime x = T(2017, 1, 1, 0, 0, 59);
    // To three decimals 59.9996 becomes 60.000, which has to carry into the minute and not be
    // printed as second 60.
    x.sec = 0.9996;
    EXPECT_EQ(str(x, 3), "2017/01/01 00:01:00.000");
    EXPECT_EQ(str(x, 4), "2017/01/01 00:00:59.999");  // cut, not rounded, past three decimals
    EXPECT_EQ(str(x, 0), "2017/01/01 00:01:00");
    x.sec = 0.1234567;
    EXPECT_EQ(str(x, 6), "2017/01/01 00:00:59.123");
    EXPECT_EQ(str(x, 0).size(), 19u);
    EXPECT_EQ(str(x, -3), "2017/01/01 00:00:59");
    // No more than three decimals appear, however many are requested, which also keeps the text
    // within the caller's buffer.
    EXPECT_EQ(str(x, 40), "2017/01/01 00:00:59.123");
    EXPECT_EQ(str(T(2099, 12, 31, 23, 59, 59), 1), "2099/12/31 23:59:59.0");
    EXPECT_EQ(str(GnssTime{}, 0), "1970/01/01 00:00:00");
    EXPECT_STREQ(time_str(T(2040, 2, 29, 1, 2, 3), 0), "2040/02/29 01:02:03");

    char* mine = time_str(x, 0);
    char* other = nullptr;
    std::thread([&] { other = time_str(GnssTime{}, 0); }).join();
    // Each of the two threads gets a buffer of its own. The pointer from the finished thread is
    // only compared and must not be read, since its buffer may be gone.
    EXPECT_NE(mine, other);
    EXPECT_STREQ(mine, "2017/01/01 00:00:59");
}

TEST(Gtime, Glonass) {
    GnssTime t;
    // Day 1 of interval 7 is 1 January 2020 in Moscow time, three hours ahead of UTC, hence 21:00
    // on the evening before.
    GetGloNavTime(&t, 0, 1, 7, 1);
    EXPECT_EQ(str(t), "2019/12/31 21:00:00");
    GetGloNavTime(&t, 3600, 367, 7, 2);  // second year of the interval, count adds 2 s
    EXPECT_EQ(str(t), "2020/12/31 22:00:02");
    // 2020 has 366 days and the next two years 365 each, so day 1097 is the first day of 2023.
    GetGloNavTime(&t, 0, 1097, 7, 1);
    EXPECT_EQ(str(t), "2022/12/31 21:00:00");
    struct {
        unsigned tk;
        int day, interval, count;
    } const bad[] = {{0, 1462, 7, 1}, {0, 0, 7, 1}, {86401, 1, 7, 1}, {0, 1, 0, 1},
                     {0, 1, 32, 1},   {0, 1, 7, 0}, {0, 1, 7, 16}};
    for (const auto& c : bad) {
        // Starts from a nonzero time, so the zeros below show that bad arguments clear the result
        // and do not just leave it alone.
        t = GnssTime{5, 0.5};
        GetGloNavTime(&t, c.tk, c.day, c.interval, c.count);
        EXPECT_EQ(t.time, 0);
        EXPECT_EQ(t.sec, 0.0);
    }
    GnssTime ref = T(2024, 6, 1, 0, 30);
    // 10800 seconds is 03:00 in Moscow, which is 00:00 UTC, and 18 leap seconds give the GPS time.
    EXPECT_EQ(str(glot2gpst(ref, 10800)), "2024/06/01 00:00:18");
    // Only a time of day is given, so the date is the one that lands nearest to ref. 23:00 in
    // Moscow is 20:00 UTC, which is 4.5 hours before ref on 31 May but 19.5 hours after it on 1
    // June.
    EXPECT_EQ(str(glot2gpst(ref, 82800)), "2024/05/31 20:00:18");
    EXPECT_EQ(str(glot2gpst(T(2024, 6, 1, 23, 50), 10800 - 600)), "2024/06/01 23:50:18");  // moved forward
}

TEST(Gtime, SiderealTimeAgainstErfa) {
    TempDir dir;
    std::vector<GnssTime> times;
    std::ostringstream list;
    for (int i = 0; i < 50; i++) {
        GnssTime t = timeadd(T(1990, 1, 1), i * 19876543.21);
        times.push_back(t);
        char line[64];
        std::snprintf(line, sizeof(line), "%lld.%06d\n", static_cast<long long>(t.time),
                      static_cast<int>(t.sec * 1e6 + 0.5));
        list << line;
    }
    std::istringstream in(runPython("gmst " + dir.write("ut1.txt", list.str())));
    double ref;
    size_t i = 0;
    while (in >> ref && i < times.size()) {
        // Angles just above 0 and just below 2 pi are close together, so the difference is reduced
        // to the range from -pi to pi before it is compared.
        double d = std::remainder(utc2gmst(times[i], 0.0) - ref, 2 * M_PI);
        EXPECT_LT(std::fabs(d), 1e-9) << i;
        i++;
    }
    EXPECT_EQ(i, times.size());
    // The second argument is UT1 - UTC in seconds, so passing 0.3 has to equal moving the time
    // itself by 0.3.
    double a = utc2gmst(T(2020, 5, 5, 5), 0.3), b = utc2gmst(T(2020, 5, 5, 5, 0, 0.3), 0.0);
    EXPECT_NEAR(a, b, 1e-12);
}

TEST(Gtime, SystemClock) {
    GnssTime now = timeget();
    EXPECT_LT(std::fabs(timediff(now, GnssTime{static_cast<int64_t>(time(nullptr)), 0.0})), 2.0);
    timeset(timeadd(now, 3600.0));
    EXPECT_NEAR(timediff(timeget(), now), 3600.0, 0.5);
    // Undoes the shift, because the offset set by timeset would otherwise stay in force for later
    // tests.
    timeset(timeadd(timeget(), -3600.0));
    EXPECT_NEAR(timediff(timeget(), now), 0.0, 0.5);

    int64_t us = tickgetus();
    uint32_t ms = tickget();
    // The millisecond counter has 32 bits and wraps. Unsigned subtraction still gives the true
    // distance: from 4294967295 to 2 is 3.
    EXPECT_LE(static_cast<uint32_t>(ms - static_cast<uint32_t>(us / 1000)), 5u);
    sleepms(0);
    sleepms(-5);
    // Zero and negative delays have to return at once, and a negative one must not turn into a
    // huge unsigned wait.
    EXPECT_LT(tickgetus() - us, 15000);
    sleepms(20);
    EXPECT_GE(tickgetus() - us, 20000);
}

}  // namespace
