// Paths: wild cards, keyword replacement, time spans, compressed-file names, the interval test and the
// ephemeris orders.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "gnss/gtime.h"
#include "gnss/paths.h"
#include "gnss/records.h"
#include "temp_dir.h"

namespace {

// True for directories as well as files. Any stat failure, not just a missing name, counts as
// absent.
bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// kPathBufSize-byte path buffers.
struct PathBufs {
    // Owns the buffers that ptr refers to. The outer vector must not be resized after
    // construction, and a copied PathBufs would still point into the original's storage.
    std::vector<std::vector<char>> store;
    std::vector<char*> ptr;
    explicit PathBufs(int n) : store(n, std::vector<char>(kPathBufSize)), ptr(n) {
        for (int i = 0; i < n; i++) ptr[i] = store[i].data();
    }
};

// Takes the calendar fields as they are, with no leap second shift, so the results are in GPS time
// when read that way.
GnssTime gpst(int y, int mo, int d, int h, int mi, double s) {
    const double ep[6] = {double(y), double(mo), double(d), double(h), double(mi), s};
    return epoch2time(ep);
}

TEST(Paths, ExpandWildCards) {
    TempDir dir;
    for (const char* f : {"A.SP3", "a.sp3.bak", ".hidden.sp3", "b.sp3", "c.txt", "igs20001.sp3"})
        dir.write(f, "");
    struct {
        const char* pattern;
        int nmax;
        std::vector<std::string> expect;
    } const cases[] = {
        {"*.sp3", 10, {"A.SP3", "b.sp3", "igs20001.sp3"}},
        {"IGS*1.sp3", 10, {"igs20001.sp3"}},
        {"*", 10, {"A.SP3", "a.sp3.bak", "b.sp3", "c.txt", "igs20001.sp3"}},
        {"a*", 10, {"A.SP3", "a.sp3.bak"}},
        {"*.sp3", 1, {"?"}},  // one of the matches
        {"b.sp", 10, {}},
        {"*.sp3", 0, {}},
    };
    for (const auto& c : cases) {
        PathBufs out(10);
        int n = expath(dir.file(c.pattern).c_str(), out.ptr.data(), c.nmax);
        // Stops the test on a wrong count, since the loop below indexes expect with n.
        ASSERT_EQ(n, static_cast<int>(c.expect.size())) << c.pattern;
        for (int i = 0; i < n; i++) {
            // With nmax 1 the test does not fix which match is returned, so the question mark
            // checks the count alone.
            if (c.expect[i] != "?") {
                EXPECT_EQ(std::string(out.ptr[i]), dir.file(c.expect[i])) << c.pattern;
            }
        }
    }
    PathBufs out(4);
    EXPECT_EQ(expath((dir.path() + "/missing/*").c_str(), out.ptr.data(), 4), 0);
}

TEST(Paths, ExpandLeavesOutNamesThatDoNotFit) {
    TempDir dir;
    std::string deep = dir.path();
    // Ends with a path of 1000 to 1006 characters, in components of at most 200 to stay within
    // file name limits. Adding /x gives at most 1008 and fits the 1023 usable characters; adding a
    // slash and 40 letters gives at least 1041 and does not.
    while (deep.size() < 1000) {
        deep += "/" + std::string(std::min<size_t>(200, 1005 - deep.size()), 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::ofstream(deep + "/x");
    std::ofstream(deep + "/" + std::string(40, 'y'));
    PathBufs out(4);
    int n = expath((deep + "/*").c_str(), out.ptr.data(), 4);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(std::string(out.ptr[0]), deep + "/x");
}

TEST(Paths, CreateDir) {
    TempDir dir;
    // The last component is taken as a file name, so sub is created and file.txt is not.
    EXPECT_EQ(createdir(dir.file("sub/file.txt").c_str()), 0);
    EXPECT_TRUE(exists(dir.file("sub")));
    EXPECT_EQ(createdir(dir.file("a/b/file.txt").c_str()), -1);  // one level only
    // No directory part means nothing to create, which counts as success.
    EXPECT_EQ(createdir("file.txt"), 0);
}

TEST(Paths, ReplaceKeywords) {
    // A Tuesday, day 31 + 29 + 5 = 65 of the year, in GPS week 2304. Hour 7 gives the letter h,
    // minute 50 falls in the quarter starting at 45, and the blocks of 3, 6 and 12 hours start at
    // 06, 06 and 00. The seconds are cut to 30, not rounded.
    const GnssTime t = gpst(2024, 3, 5, 7, 50, 30.7);
    struct {
        const char* path;
        GnssTime time;
        const char* rov;
        const char* base;
        int stat;
        const char* expect;
    } const cases[] = {
        {"%Y%m%d/%ha/%H%t", t, "", "", 1, "20240305/06/h45"},
        {"%Y/%y/%m/%d/%h/%M/%S/%n/%W/%D/%H/%t/%ha/%hb/%hc", t, "", "", 1,
         "2024/24/03/05/07/50/30/065/2304/2/h/45/06/06/00"},
        {"%r_%b", GnssTime{}, "", "", 0, "%r_%b"},
        {"%r_%b", GnssTime{}, "ROV1", "", 1, "ROV1_%b"},
        {"%r_%b.%Y", t, "ROV1", "BASE", 1, "ROV1_BASE.2024"},
        {"%Y", GnssTime{}, "", "", -1, ""},
        {"%r/%Y", GnssTime{}, "X", "", -1, ""},
        {"plain/path", t, "", "", 0, "plain/path"},
        {"%Q%x", t, "", "", 0, "%Q%x"},
        {"%W", gpst(1975, 6, 1, 0, 0, 0), "", "", 1, "0000"},
        {"%n", gpst(2023, 12, 31, 23, 0, 0), "", "", 1, "365"},
    };
    for (const auto& c : cases) {
        char out[kPathBufSize];
        // The result is 1 when something was replaced, 0 when nothing was, and -1 when a time
        // keyword meets a zero time. An empty rover or base name leaves its keyword in place.
        int stat = reppath(c.path, out, c.time, c.rov, c.base);
        EXPECT_EQ(stat, c.stat) << c.path;
        if (stat >= 0) {
            EXPECT_STREQ(out, c.expect) << c.path;
        }
    }
}

TEST(Paths, ReplaceNeverOverflows) {
    char out[kPathBufSize];
    std::string many;
    // The input has 800 characters and would fit, but 400 replacements of four characters make
    // 1600, so the growth itself has to be caught.
    for (int i = 0; i < 400; i++) many += "%r";
    EXPECT_EQ(reppath(many.c_str(), out, GnssTime{}, "abcd", ""), -1);
    EXPECT_STREQ(out, "");
    std::string longPath(1500, 'p');
    EXPECT_EQ(reppath(longPath.c_str(), out, GnssTime{}, "", ""), -1);
    EXPECT_STREQ(out, "");
    std::string exact(1023, 'q');  // the longest path that fits
    EXPECT_EQ(reppath(exact.c_str(), out, GnssTime{}, "", ""), 0);
    EXPECT_EQ(strlen(out), 1023u);

    char s[kPathBufSize];
    std::string ab;
    // A thousand characters with 500 matches, each growing by two, would need 2000. The
    // replacement must be refused as a whole, without leaving a half-edited string.
    for (int i = 0; i < 500; i++) ab += "ab";
    strcpy(s, ab.c_str());
    EXPECT_EQ(repstr(s, "a", "xyz"), -1);
    EXPECT_EQ(std::string(s), ab);  // unchanged
    strcpy(s, "a-b-a");
    // The replacement contains a format specifier to show that it is inserted as plain text.
    EXPECT_EQ(repstr(s, "a", "<%s>"), 1);
    EXPECT_STREQ(s, "<%s>-b-<%s>");
    strcpy(s, "");
    EXPECT_EQ(repstr(s, "a", "b"), 0);
    strcpy(s, "xyz");
    EXPECT_EQ(repstr(s, "a", "b"), 0);
}

// One path is expected per distinct expansion, with both ends of the span included: 10:05 to 10:31
// with %t gives the quarters 00, 15 and 30. A path without keywords appears once, nmax cuts the
// list, and a reversed span or zero start time gives none.
TEST(Paths, PathsOfTimeSpan) {
    const GnssTime ts = gpst(2024, 3, 5, 10, 5, 0), te = gpst(2024, 3, 5, 12, 0, 0);
    struct {
        const char* path;
        GnssTime ts, te;
        int nmax;
        std::vector<std::string> expect;
    } const cases[] = {
        {"/d/%Y%m%d%h.obs", ts, te, 10, {"/d/2024030510.obs", "/d/2024030511.obs", "/d/2024030512.obs"}},
        {"/d/%H.obs", ts, te, 10, {"/d/k.obs", "/d/l.obs", "/d/m.obs"}},
        {"/d/fixed.obs", ts, te, 10, {"/d/fixed.obs"}},
        {"/d/%n.obs", ts, gpst(2024, 3, 7, 0, 0, 0), 10, {"/d/065.obs", "/d/066.obs", "/d/067.obs"}},
        {"/d/%h%t", ts, gpst(2024, 3, 5, 10, 31, 0), 10, {"/d/1000", "/d/1015", "/d/1030"}},
        {"/d/%Y%m%d%h.obs", ts, te, 2, {"/d/2024030510.obs", "/d/2024030511.obs"}},
        {"/d/%h.obs", te, ts, 10, {}},
        {"/d/%h.obs", GnssTime{}, te, 10, {}},
        {"/d/%h.obs", ts, te, 0, {}},
    };
    for (const auto& c : cases) {
        PathBufs out(10);
        int n = reppaths(c.path, out.ptr.data(), c.nmax, c.ts, c.te, "", "");
        ASSERT_EQ(n, static_cast<int>(c.expect.size())) << c.path;
        for (int i = 0; i < n; i++) EXPECT_EQ(std::string(out.ptr[i]), c.expect[i]) << c.path;
    }
}

// These files are not created, so the answer comes from the name alone. Suffixes are peeled in
// turn: x.21D.Z loses .Z, then the D becomes O with its case kept. For a result of 0 the output is
// not checked.
TEST(Paths, UncompressedNames) {
    struct {
        const char* file;
        int stat;
        const char* expect;
    } const cases[] = {
        {"obs.tar.gz", 1, "obs"},
        {"x.21d", 1, "x.21o"},
        {"x.21D.Z", 1, "x.21O"},
        {"readme", 0, ""},
        {"/a/b/igs.sp3.Z", 1, "/a/b/igs.sp3"},
        {"/a/b/obs.tar", 1, "/a/b/obs"},
        {"data.zip", 1, "data"},
        {"notes.txt", 0, ""},
        {"x.gz", 1, "x"},
    };
    for (const auto& c : cases) {
        char out[kPathBufSize] = "";
        EXPECT_EQ(rtk_uncompress(c.file, out), c.stat) << c.file;
        if (c.stat) {
            EXPECT_STREQ(out, c.expect) << c.file;
        }
    }
    EXPECT_EQ(execcmd("rm -rf /"), 0);
}

TEST(Paths, UncompressRunsNothingAndRemovesNothing) {
    TempDir dir;
    // names that would run commands if the texts reached a shell
    const std::string hostile[] = {
        dir.file("a\"; touch " + dir.file("PWNED1") + "; echo \".gz"),
        dir.file("$(touch " + dir.file("PWNED2") + ").21d"),
        dir.file("`touch " + dir.file("PWNED3") + "`.tar.gz"),
    };
    for (const std::string& name : hostile) {
        char out[kPathBufSize];
        // The suffixes are recognised, so the call must return 1 even though no such files exist.
        EXPECT_EQ(rtk_uncompress(name.c_str(), out), 1) << name;
    }
    // Each name carries a touch command for one of these marker files; a marker that exists means
    // a shell interpreted the name.
    for (const char* f : {"PWNED1", "PWNED2", "PWNED3"}) EXPECT_FALSE(exists(dir.file(f))) << f;

    // an existing archive and an existing file of its uncompressed name are both left as they were
    dir.write("obs.21d.gz", "archive");
    dir.write("obs.21d", "older");
    dir.write("obs.21o", "oldest");
    char out[kPathBufSize];
    EXPECT_EQ(rtk_uncompress(dir.file("obs.21d.gz").c_str(), out), 1);
    // Two steps in one call: .gz is removed, then .21d becomes .21o.
    EXPECT_EQ(std::string(out), dir.file("obs.21o"));
    for (const char* f : {"obs.21d.gz", "obs.21d", "obs.21o"}) EXPECT_TRUE(exists(dir.file(f))) << f;
    std::ifstream is(dir.file("obs.21d"));
    std::string text;
    is >> text;
    // The content is checked as well as the existence, because unpacking over the file would leave
    // it present but changed.
    EXPECT_EQ(text, "older");
}

TEST(Paths, OutputInterval) {
    // Start of a GPS week, so the offsets in the table are seconds of week.
    GnssTime w = gpst2time(2300, 0.0);
    struct {
        double tow, tint;
        // An epoch counts as on the interval when it lies within 5 ms of a multiple: 3605.004
        // passes for 5 s and 3605.006 does not. Intervals of zero or 4 ms, below that tolerance,
        // give 0.
        int on;
    } const cases[] = {{3605.004, 5.0, 1}, {3605.006, 5.0, 0}, {3610.0, 10.0, 1}, {3605.0, 10.0, 0},
                       {0.0, 5.0, 1},      {3605.0, 0.0, 0},   {3605.0, 0.004, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(isrtkintr(timeadd(w, c.tow), c.tint), c.on) << c.tow << " " << c.tint;
}

TEST(Paths, EphemerisOrders) {
    // Builds a record with just the three sort keys set. The order is transmission time, then
    // reference time, then satellite number.
    auto eph = [](int sat, int64_t ttr, int64_t toe) {
        Ephemeris e;
        clearEphemeris(&e);
        e.sat = static_cast<int16_t>(sat);
        e.ttr = GnssTime{ttr, 0.9};
        e.toe = GnssTime{toe, 0.0};
        return e;
    };
    struct {
        Ephemeris a, b;
        int sign;
    } const cases[] = {
        {eph(5, 100, 200), eph(3, 100, 200), 1},  // satellite decides
        {eph(3, 100, 200), eph(5, 100, 200), -1},
        {eph(9, 100, 100), eph(1, 100, 200), -1},  // reference time before satellite
        {eph(1, 101, 0), eph(9, 100, 900), 1},     // transmission time first
        {eph(4, 100, 200), eph(4, 100, 200), 0},
    };
    // The comparators promise a sign rather than -1 or 1, so the results are reduced before they
    // are checked.
    auto sgn = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& c : cases) EXPECT_EQ(sgn(cmpeph(&c.a, &c.b)), c.sign);
    // With both times equal the result is the plain difference of satellite numbers, 5 - 3.
    EXPECT_EQ(cmpeph(&cases[0].a, &cases[0].b), 2);

    GloEphemeris g1, g2;
    clearGloEphemeris(&g1);
    clearGloEphemeris(&g2);
    g1.sat = 40;
    g2.sat = 35;
    g1.tof = g2.tof = GnssTime{1000, 0};
    g1.toe = GnssTime{900, 0};
    g2.toe = GnssTime{950, 0};
    // The frame times are equal and g1 has the larger satellite number, so a negative result shows
    // that toe is compared first.
    EXPECT_LT(cmpgeph(&g1, &g2), 0);
    SbasEphemeris s1{}, s2{};
    s1.sat = 180;
    s2.sat = 179;
    EXPECT_GT(cmpseph(&s1, &s2), 0);
    s1.tof = GnssTime{5, 0};
    EXPECT_GT(cmpseph(&s1, &s2), 0);
    // s1 still has the larger satellite number, so the change of sign shows that the frame time
    // outranks it.
    s2.tof = GnssTime{6, 0};
    EXPECT_LT(cmpseph(&s1, &s2), 0);
}

}  // namespace
