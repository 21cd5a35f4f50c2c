// Script mode of the MainApp stand-in: the script's lines and the solution
// records they give.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "gnss/gtime.h"
#include "gnss/solution.h"
#include "mainapp/mainapp_sim.h"
#include "temp_dir.h"

namespace {

// Each test writes a short script into its own temporary directory, loads it with
// MainAppSim_LoadScript and has MainAppSim_ScriptSolution build the record of one epoch, whose
// fields are then compared with the script's numbers. The file name is fixed, so a second Write in
// the same directory replaces the first script; load a script before writing the next. The
// expected results of loading are 0 for a good script, 1 for a malformed line and -1 for a file
// that does not exist.
std::string Write(const TempDir& dir, const char* text) {
    std::string path = dir.file("script.txt");
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    return path;
}

TEST(MainAppScript, LinesGiveTheSolutionRecords) {
    TempDir dir;
    std::string path = Write(dir,
                             "# 10 Hz, fast\n"
                             "start 2300 345600.0\nstep 0.1\ncount 50\npace fast\n"
                             "quality 4\nfailcode 0\nns 14\nage 1.5\n"
                             "pos -2694685.0 -4293642.0 3857878.0\nvel 1 2 3\ncov 0.01 0.02 0.03\n"
                             "pdop 1.2\nmaster 22\nslave 3\nload 0.3\nheader 0x1234ABCD\nsolage 0.25\n"
                             "stamps /tmp/x/stamps.txt\n");
    MainAppScript sc;
    ASSERT_EQ(MainAppSim_LoadScript(path.c_str(), &sc), 0);
    EXPECT_FALSE(sc.realtime);
    EXPECT_EQ(sc.count, 50);
    EXPECT_EQ(sc.stamps, "/tmp/x/stamps.txt");
    auto rec = std::make_unique<SolutionRecord>();
    // Epochs count from 0, so number 7 at a step of 0.1 s falls at 345600.0 + 0.7 = 345600.7.
    MainAppSim_ScriptSolution(sc, 7, rec.get());
    int week = 0;
    EXPECT_NEAR(time2gpst(rec->pos.sol.time, &week), 345600.7, 1e-9);
    EXPECT_EQ(week, 2300);
    EXPECT_DOUBLE_EQ(rec->tow, 345600.7);
    EXPECT_EQ(rec->pos.sol.stat, 4);
    EXPECT_EQ(rec->pos.sol.ns, 14);
    EXPECT_FLOAT_EQ(rec->pos.sol.age, 1.5f);
    EXPECT_DOUBLE_EQ(rec->pos.sol.rr[2], 3857878.0);
    // The velocity follows the position in rr, so index 4 is the second value of the vel line.
    EXPECT_DOUBLE_EQ(rec->pos.sol.rr[4], 2.0);
    EXPECT_FLOAT_EQ(rec->pos.sol.qr[1], 0.02f);
    EXPECT_DOUBLE_EQ(rec->pos.sol.dop[1], 1.2);
    EXPECT_EQ(rec->nMaster, 22);
    EXPECT_EQ(rec->nSlave, 3);
    EXPECT_DOUBLE_EQ(rec->load, 0.3);
    EXPECT_EQ(rec->headerWord, 0x1234ABCDu);
    EXPECT_DOUBLE_EQ(rec->solAge, 0.25);

    // One way to fail per entry: a refused value, too few numbers, an unknown keyword, a start
    // without seconds, a header that is not hex, a missing path.
    const char* bad[] = {"pace slow\n",  "pos 1 2\n",  "colour red\n",
                         "start 2300\n", "header x\n", "stamps\n"};
    for (const char* text : bad) EXPECT_EQ(MainAppSim_LoadScript(Write(dir, text).c_str(), &sc), 1) << text;
    EXPECT_EQ(MainAppSim_LoadScript((dir.path() + "/none").c_str(), &sc), -1);
}

TEST(MainAppScript, HeadingBlockAndSatelliteTable) {
    TempDir dir;
    std::string path = Write(dir,
                             "start 2300 345600.0\npos -2694685.0 -4293642.0 3857878.0\n"
                             "baseline 0.5 -1.0 1.5\nheading 1 9\nsat 3 120 45 41.5\nsat 40 300 10 30\n");
    MainAppScript sc;
    ASSERT_EQ(MainAppSim_LoadScript(path.c_str(), &sc), 0);
    auto rec = std::make_unique<SolutionRecord>();
    MainAppSim_ScriptSolution(sc, 0, rec.get());
    EXPECT_EQ(rec->heading.sol.stat, 1);
    EXPECT_EQ(rec->heading.sol.ns, 9);
    // The heading position is pos plus baseline: -2694685.0 + 0.5 = -2694684.5, while basePos and
    // secondRef hold pos itself.
    EXPECT_DOUBLE_EQ(rec->heading.sol.rr[0], -2694684.5);
    EXPECT_DOUBLE_EQ(rec->heading.basePos[2], 3857878.0);
    EXPECT_DOUBLE_EQ(rec->heading.secondRef[1], -4293642.0);
    // Satellite numbers start at 1 and rows at 0, so satellite 3 is in row 2.
    const uint8_t* e = rec->satStatus[2];
    EXPECT_EQ(e[0], 1);  // GPS
    EXPECT_EQ(e[1], 1);
    double azel[2];
    std::memcpy(azel, e + 8, sizeof azel);
    EXPECT_NEAR(azel[0], 120 * 3.14159265358979323846 / 180, 1e-12);
    // Signal strength is stored in quarter units: 41.5 * 4 = 166.
    EXPECT_EQ(e[24], 166);
    EXPECT_EQ(rec->satStatus[39][0], 4);  // GLONASS
    EXPECT_NE(MainAppSim_LoadScript(Write(dir, "sat 199 1 2 3\n").c_str(), &sc), 0);
}

}  // namespace
