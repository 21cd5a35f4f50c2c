// Antenna (ANTEX, NGS), station-position, BLQ and earth-rotation readers on the fixtures of
// tests/gnss/data/products (written by tests/gnss/tools/make_product_fixtures.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "gnss/antenna_files.h"
#include "gnss/gtime.h"
#include "gnss_test_util.h"
#include "temp_dir.h"

namespace {

const std::string kDir = std::string(RCV_SOURCE_DIR) + "/tests/gnss/data/products/";

struct PcvList {
    AntennaPcvList l = {0, 0, nullptr};
    ~PcvList() { std::free(l.data); }
};

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(AntennaFiles, AntexRecords) {
    PcvList p;
    ASSERT_EQ(readpcv((kDir + "antennas.atx").c_str(), &p.l), 1);
    ASSERT_EQ(p.l.count, 5);
    const AntennaPcv* a = p.l.data;

    // satellite antenna: x, y, z in file order (north, east, up), mm to m
    EXPECT_EQ(a[0].sat, 5);
    EXPECT_STREQ(a[0].type, "BLOCK IIA           ");
    EXPECT_STREQ(a[0].code, "G05                 ");
    EXPECT_EQ(timediff(a[0].validFrom, T(2001, 1, 1)), 0.0);
    EXPECT_NEAR(timediff(a[0].validUntil, T(2010, 12, 31, 23, 59, 59.9999999)), 0.0, 1e-6);
    const double off0[3] = {0.279, 0.001, 2.3195}, off1[3] = {0.280, 0.002, 2.3205};
    for (int i = 0; i < 3; i++) {
        EXPECT_DOUBLE_EQ(a[0].offset[0][i], off0[i]);
        EXPECT_DOUBLE_EQ(a[0].offset[1][i], off1[i]);
        EXPECT_EQ(a[0].offset[2][i], 0.0);  // frequency 6 selects no slot
    }
    // ten NOAZI values: the tenth repeats to angle 18; more than 19 values: the rest ignored
    for (int k = 0; k < 19; k++) {
        EXPECT_DOUBLE_EQ(a[0].variation[0][k], (k < 10 ? k + 1 : 10) * 1e-3) << k;
        EXPECT_DOUBLE_EQ(a[0].variation[1][k], 0.5 * k * 1e-3) << k;
        EXPECT_EQ(a[0].variation[2][k], 0.0);
    }
    EXPECT_EQ(a[1].sat, 5);
    EXPECT_EQ(a[1].validUntil.time, 0);

    // receiver antennas: east, north, up; frequency 5 fills slot 2
    EXPECT_EQ(a[2].sat, 0);
    EXPECT_STREQ(a[2].type, "AOAD/M_T        NONE");
    const double enu[3][3] = {{1.5e-3, 0.5e-3, 0.09}, {2e-3, 1e-3, 0.12}, {4e-3, 3e-3, 0.13}};
    for (int f = 0; f < 3; f++) {
        for (int i = 0; i < 3; i++) EXPECT_DOUBLE_EQ(a[2].offset[f][i], enu[f][i]);
    }
    // serial number present: receiver; a two-number offset line and a slot-less one change nothing
    EXPECT_EQ(a[3].sat, 0);
    EXPECT_STREQ(a[3].code, "    12345           ");
    EXPECT_DOUBLE_EQ(a[3].offset[0][0], 0.020);
    EXPECT_DOUBLE_EQ(a[3].offset[0][1], 0.010);
    EXPECT_DOUBLE_EQ(a[3].offset[0][2], 0.030);
    for (int f = 1; f < 3; f++) EXPECT_EQ(a[3].offset[f][0], 0.0);
    // over-long type and serial fields are cut at 20 characters
    EXPECT_EQ(std::string(a[4].type), std::string(20, 'T'));
    EXPECT_EQ(std::string(a[4].code), std::string(10, 'T') + std::string(10, 'S'));

    // a second read appends
    ASSERT_EQ(readpcv((kDir + "antennas.atx").c_str(), &p.l), 1);
    EXPECT_EQ(p.l.count, 10);
    EXPECT_EQ(readpcv((kDir + "missing.atx").c_str(), &p.l), 0);
    EXPECT_EQ(readpcv((kDir + "missing.pcv").c_str(), &p.l), 0);
    EXPECT_EQ(p.l.count, 10);
}

TEST(AntennaFiles, NgsRecordsAndReaderChoice) {
    PcvList p;
    ASSERT_EQ(readpcv((kDir + "antennas.ngs").c_str(), &p.l), 1);
    ASSERT_EQ(p.l.count, 2);  // the incomplete antenna is not kept
    const AntennaPcv& a = p.l.data[0];
    EXPECT_EQ(std::string(a.type), "AOAD/M_T        NONE    NGS (  4) 02/11/25" + std::string(19, ' '));
    EXPECT_DOUBLE_EQ(a.offset[0][0], 1.5e-3);
    EXPECT_DOUBLE_EQ(a.offset[0][1], 0.0);
    EXPECT_DOUBLE_EQ(a.offset[0][2], 0.09);
    EXPECT_DOUBLE_EQ(a.offset[1][0], 0.6e-3);
    EXPECT_DOUBLE_EQ(a.offset[1][1], -0.1e-3);
    EXPECT_DOUBLE_EQ(a.variation[0][3], -0.6e-3);
    EXPECT_DOUBLE_EQ(a.variation[0][18], 1.0e-3);
    EXPECT_DOUBLE_EQ(a.variation[1][17], 0.5e-3);
    const AntennaPcv& b = p.l.data[1];
    EXPECT_STREQ(b.type, "TRM59800.00     SCIS");
    EXPECT_DOUBLE_EQ(b.variation[0][9], 0.9e-3);
    EXPECT_DOUBLE_EQ(b.variation[1][14], 3e-3);
    EXPECT_EQ(b.variation[1][15], 0.0);  // five of the nine given; the seventh line is ignored
    EXPECT_EQ(b.variation[1][18], 0.0);

    // the reader is chosen by the text after the last dot
    TempDir dir;
    const std::string ngsText = slurp(kDir + "antennas.ngs"), atxText = slurp(kDir + "antennas.atx");
    PcvList asNgs;  // the ANTEX text taken line by line as NGS calibrations
    ASSERT_EQ(readpcv(dir.write("atxtext", atxText).c_str(), &asNgs.l), 1);
    ASSERT_NE(asNgs.l.count, 5);
    struct {
        const char* name;
        const std::string* text;
        int count;
    } const cases[] = {
        {"noextension", &ngsText, 2},
        {"file.atxx", &ngsText, 2},
        {"a.b.atx", &atxText, 5},
        {"UPPER.ATX", &atxText, 5},
        {"antex.Atx", &atxText, asNgs.l.count},
    };
    for (const auto& c : cases) {
        PcvList q;
        EXPECT_EQ(readpcv(dir.write(c.name, *c.text).c_str(), &q.l), 1) << c.name;
        EXPECT_EQ(q.l.count, c.count) << c.name;
    }
}

TEST(AntennaFiles, SearchPcv) {
    PcvList p;
    ASSERT_EQ(readpcv((kDir + "antennas.atx").c_str(), &p.l), 1);
    const AntennaPcv* a = p.l.data;
    struct {
        const char* what;
        int sat;
        const char* type;
        GnssTime time;
        const AntennaPcv* expect;
    } const cases[] = {
        {"satellite, first period", 5, "", T(2005, 6, 1), &a[0]},
        {"satellite, at its end", 5, "", T(2010, 12, 31, 23, 59, 59.9), &a[0]},
        {"satellite, gap between periods", 5, "", T(2010, 12, 31, 23, 59, 59.99999995), nullptr},
        {"satellite, second period (open end)", 5, "", T(2030, 1, 1), &a[1]},
        {"satellite, before any period", 5, "", T(2000, 1, 1), nullptr},
        {"satellite not in the file", 6, "", T(2005, 1, 1), nullptr},
        {"antenna and radome", 0, "AOAD/M_T NONE", T(2005, 1, 1), &a[2]},
        {"extra blanks between words", 0, "  TRM59800.00    SCIS ", T(2005, 1, 1), &a[3]},
        {"other radome: first record of the antenna", 0, "TRM59800.00 NONE", T(2005, 1, 1), &a[3]},
        {"antenna alone", 0, "TRM59800.00", T(2005, 1, 1), &a[3]},
        {"a word inside the type", 0, "M_T", T(2005, 1, 1), &a[2]},
        {"unknown antenna", 0, "LEIAR25 NONE", T(2005, 1, 1), nullptr},
        {"no word", 0, "   ", T(2005, 1, 1), nullptr},
        {"third word ignored", 0, "AOAD/M_T NONE XYZ", T(2005, 1, 1), &a[2]},
    };
    for (const auto& c : cases) EXPECT_EQ(searchpcv(c.sat, c.type, c.time, &p.l), c.expect) << c.what;
    AntennaPcvList empty = {0, 0, nullptr};
    EXPECT_EQ(searchpcv(0, "AOAD/M_T", T(2005, 1, 1), &empty), nullptr);
}

TEST(AntennaFiles, StationPositions) {
    const std::string file = kDir + "stations.pos";
    constexpr double kD2R = 0.017453292519943295;
    struct {
        const char* name;
        double lat, lon, hgt;
    } const cases[] = {
        {"ABCD", 35.5, 139.25, 45.0},
        {"AB", 35.5, 139.25, 45.0},  // compared over the given name's length
        {"SYDN", -33.75, 151.0, 12.5},
        {"VERYLONGSTATION", 60.0, 10.0, 100.0},  // names are kept to 15 characters
        {"VERYLONGSTATIONNAME_XYZ", 0.0, 0.0, 0.0},
        {"ZZZZ", 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        double pos[3] = {9, 9, 9};
        readpos(file.c_str(), c.name, pos);
        EXPECT_DOUBLE_EQ(pos[0], c.lat * kD2R) << c.name;
        EXPECT_DOUBLE_EQ(pos[1], c.lon * kD2R) << c.name;
        EXPECT_DOUBLE_EQ(pos[2], c.hgt) << c.name;
    }
    double pos[3] = {1, 2, 3};
    readpos((kDir + "missing.pos").c_str(), "ABCD", pos);
    EXPECT_EQ(pos[0], 1.0);  // unopenable file: output unchanged
    EXPECT_EQ(pos[2], 3.0);

    // only the first 2,048 rows are searched
    TempDir dir;
    std::string rows;
    for (int i = 0; i < kPosMaxRows - 1; i++) rows += "1 1 1 FILL\n";
    std::string path = dir.write("many.pos", rows + "2 2 2 LASTROW\n3 3 3 BEYOND\n");
    readpos(path.c_str(), "LASTROW", pos);
    EXPECT_DOUBLE_EQ(pos[2], 2.0);
    readpos(path.c_str(), "BEYOND", pos);
    EXPECT_EQ(pos[2], 0.0);
}

TEST(AntennaFiles, OceanLoading) {
    const std::string file = kDir + "ocean.blq";
    double odisp[66] = {};
    ASSERT_EQ(readblq(file.c_str(), "onsa", odisp), 1);  // the name is upper-cased
    for (int row = 0; row < 6; row++) {
        for (int c = 0; c < 11; c++) {
            EXPECT_NEAR(odisp[c * 6 + row], 0.001 * (row + 1) + 0.00001 * c, 1e-12) << row << " " << c;
        }
    }
    // an over-long name is cut to 16 characters, in the file as in the call
    ASSERT_EQ(readblq(file.c_str(), "onsaverylongstationname_other", odisp), 1);
    EXPECT_NEAR(odisp[0], 0.5, 1e-12);
    EXPECT_EQ(readblq(file.c_str(), "KIRU", odisp), 0);  // four rows, then the end of the file
    EXPECT_EQ(readblq(file.c_str(), "NONE", odisp), 0);
    EXPECT_EQ(readblq(file.c_str(), "", odisp), 0);
    EXPECT_EQ(readblq((kDir + "missing.blq").c_str(), "ONSA", odisp), 0);
}

TEST(AntennaFiles, EarthRotation) {
    ErpTable erp = {0, 0, nullptr};
    ASSERT_EQ(readerp((kDir + "igs.erp").c_str(), &erp), 1);
    ASSERT_EQ(erp.count, 3);
    constexpr double kAs = 4.84813681109536e-6;
    EXPECT_DOUBLE_EQ(erp.data[0].mjd, 58000.5);
    EXPECT_DOUBLE_EQ(erp.data[0].xp, 0.1 * kAs);
    EXPECT_DOUBLE_EQ(erp.data[0].ut1Utc, -0.1);
    EXPECT_DOUBLE_EQ(erp.data[2].lod, 0.0014);
    EXPECT_DOUBLE_EQ(erp.data[2].xpRate, 3000e-6 * kAs);
    EXPECT_DOUBLE_EQ(erp.data[2].ypRate, -4000e-6 * kAs);

    // GPS time of a modified Julian date (UTC) in 2017 (18 leap seconds)
    auto at = [](double mjd) { return timeadd(T(2017, 9, 4), (mjd - 58000.0) * 86400.0 + 18.0); };
    double v[4];
    ASSERT_EQ(geterp(&erp, at(58001.0), v), 1);  // midway between rows 0 and 1
    EXPECT_NEAR(v[0], 0.105 * kAs, 1e-15);
    EXPECT_NEAR(v[2], -0.1005, 1e-9);
    EXPECT_NEAR(v[3], 0.0011, 1e-12);
    ASSERT_EQ(geterp(&erp, at(58004.5), v), 1);  // two days after the last row
    EXPECT_NEAR(v[2], -0.1022 - 2 * 0.0014, 1e-9);
    EXPECT_NEAR(v[0], 0.12 * kAs + 2 * 3000e-6 * kAs, 1e-15);
    EXPECT_NEAR(v[3], 0.0014, 1e-12);
    ASSERT_EQ(geterp(&erp, at(57999.5), v), 1);  // a day before the first row
    EXPECT_NEAR(v[2], -0.1 + 0.001, 1e-9);
    EXPECT_NEAR(v[1], 0.2 * kAs + 2000e-6 * kAs, 1e-15);

    ASSERT_EQ(readerp((kDir + "missing.erp").c_str(), &erp), 0);
    EXPECT_EQ(erp.count, 3);
    std::free(erp.data);
    ErpTable empty = {0, 0, nullptr};
    EXPECT_EQ(geterp(&empty, at(58001.0), v), 0);
}
