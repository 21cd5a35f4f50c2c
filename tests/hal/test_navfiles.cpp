// Navigation files: eph.dat and alm.dat loaded, saved through the file task
// with buffers of their own, the backups, the geoid grid and the start-up
// restore of the configuration and navigation files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gnss/geoid.h"
#include "gnss/gtime.h"
#include "gnss/satno.h"
#include "platform/board.h"
#include "hal/bringup.h"
#include "hal/base/data_queue.h"
#include "hal/base/file_request.h"
#include "hal/hal_state.h"
#include "hal/storage/navfiles.h"
#include "hal/storage/config_file.h"
#include "hal/storage/file_task.h"
#include "source/bus_access.h"
#include "stream/stream.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "platform/clock.h"

using namespace module_test;

class NavFilesTest : public HalFixture {
  protected:
    NavBlock* held() { return reinterpret_cast<NavBlock*>(hal_->ephBlock); }
    static GnssTime at(double sec) { return gpst2time(2200, sec); }
};

TEST_F(NavFilesTest, LoadEphRenumbersClearsAndReadsTrailer) {
    std::vector<NavBlock> blocks(1);
    NavBlock& b = blocks[0];
    std::memset(&b, 0, sizeof b);
    // Written under another numbering: entry 9 carries GPS PRN 7.
    b.eph[9].sat = 10;
    b.eph[9].system = SYS_GPS;
    b.eph[9].prn = 7;
    b.eph[9].toe = at(3600);
    b.eph[20].sat = 21;
    b.eph[20].groupDelay[5] = std::numeric_limits<double>::quiet_NaN();  // to discard
    b.geph[2].sat = 50;
    b.geph[2].slot = 3;
    b.geph[4].sat = 52;
    b.geph[4].flags = -1;  // to discard
    const GnssTime written = at(7200);
    std::string bytes(reinterpret_cast<const char*>(&b), sizeof b);
    writeFile(host("/ram0/eph.dat"), bytes + std::string(reinterpret_cast<const char*>(&written), 16));

    ConsoleCapture con;
    ProcHal_LoadEph(hal_);
    EXPECT_EQ(held()->eph[9].sat, satno(SYS_GPS, 7));
    EXPECT_EQ(held()->eph[20].sat, 0);
    EXPECT_EQ(held()->geph[2].sat, satno(SYS_GLO, 3));
    EXPECT_EQ(held()->geph[4].sat, 0);
    EXPECT_EQ(timediff(hal_->navSavedTime, written), 0.0);
    std::string out = con.text();
    EXPECT_NE(out.find("Load eph start\n"), std::string::npos);
    EXPECT_NE(out.find("EPH   G07 "), std::string::npos);
    EXPECT_NE(out.find("use default utc paras\n"), std::string::npos);  // an empty table is not used
    EXPECT_NE(out.find("leaps=-18\n"), std::string::npos);
    // The block went to MainApp's channel.
    std::vector<NavBlock> shared(1);
    ASSERT_EQ(ProcSHM_Pop_Msg(SHM_CH_NAV, 0, &shared[0], sizeof(NavBlock)), 1);
    EXPECT_EQ(shared[0].eph[9].sat, satno(SYS_GPS, 7));

    // Without its trailer the file still loads.
    writeFile(host("/ram0/eph.dat"), bytes);
    ConsoleCapture con2;
    ProcHal_LoadEph(hal_);
    EXPECT_NE(con2.text().find("nav file update time missing\n"), std::string::npos);
    EXPECT_EQ(held()->eph[9].sat, satno(SYS_GPS, 7));
    EXPECT_EQ(timediff(hal_->navSavedTime, written), 0.0);

    // A cut file leaves the block as it was.
    writeFile(host("/ram0/eph.dat"), bytes.substr(0, 1000));
    ConsoleCapture con3;
    ProcHal_LoadEph(hal_);
    EXPECT_NE(con3.text().find("read file /ram0/eph.dat fail: "), std::string::npos);
    EXPECT_EQ(held()->eph[9].sat, satno(SYS_GPS, 7));
}

TEST_F(NavFilesTest, SavedLeapTableUsedOnlyWhenPlausible) {
    double builtIn[64][7];
    GetLeapTable(&builtIn[0][0]);
    struct Case {
        double year, month, day, utcGps;
        bool saved;
    } cases[] = {{2017, 1, 1, -18.0, true},       {2016, 12, 31, -18.0, false},
                 {2017, 1, 1, -18.0000001, true}, {2017, 1, 1, -17.9999999, false},
                 {2017, 3, 1, -18.0, false},      {2020, 7, 1, -19.0, true}};
    for (const Case& c : cases) {
        std::vector<NavBlock> blocks(1);
        NavBlock& b = blocks[0];
        std::memset(&b, 0, sizeof b);
        GetLeapTable(&b.ionUtc.leapTable[0][0]);
        double row[7] = {c.year, c.month, c.day, 0, 0, 0, c.utcGps};
        std::memcpy(b.ionUtc.leapTable[0], row, sizeof row);
        writeFile(host("/ram0/eph.dat"), std::string(reinterpret_cast<const char*>(&b), sizeof b));
        ConsoleCapture con;
        ProcHal_LoadEph(hal_);
        std::string out = con.text();
        EXPECT_EQ(out.find("use saved utc paras\n") != std::string::npos, c.saved)
            << c.year << " " << c.utcGps;
    }
    UpdateLeapTable(&builtIn[0][0]);  // the program-wide table as it was
}

TEST_F(NavFilesTest, EphemerisSaveNeedsANewerEphemerisAndOwnsItsBuffer) {
    hal_->navPendingCount = 3;
    hal_->navPendingTime = at(1000);
    hal_->epochTime = at(1036);
    held()->eph[4].sat = 5;
    held()->eph[4].toe = at(0);
    std::vector<NavBlock> shared(1);
    std::memcpy(&shared[0], held(), sizeof(NavBlock));

    struct Case {
        double newer;
        int saved;
    } cases[] = {{1799.0, 0}, {1800.0, 1}};
    for (const Case& c : cases) {
        shared[0].eph[4].toe = at(c.newer);
        ASSERT_EQ(ProcSHM_Push_Msg(SHM_CH_NAV, 0, &shared[0], sizeof(NavBlock)) >= 0, true);
        EXPECT_EQ(ProcHal_SaveEph(hal_, 0, 0), c.saved) << c.newer;
    }
    EXPECT_EQ(hal_->navPendingCount, 0);
    EXPECT_EQ(FileBuf_Count(), 1);  // the queued request owns its buffer

    // The shared block changes before the file task runs: the file holds the saved copy.
    shared[0].eph[4].toe = at(99999);
    ProcSHM_Push_Msg(SHM_CH_NAV, 0, &shared[0], sizeof(NavBlock));
    EXPECT_EQ(ProcFile_Process(hal_), 1);
    EXPECT_EQ(FileBuf_Count(), 0);
    std::string file = readFile(host("/ram0/eph.dat"));
    ASSERT_EQ(file.size(), 65896u);
    NavBlock* written = reinterpret_cast<NavBlock*>(file.data());
    EXPECT_EQ(timediff(written->eph[4].toe, at(1800)), 0.0);
    GnssTime trailer;
    std::memcpy(&trailer, file.data() + 65880, 16);
    EXPECT_EQ(timediff(trailer, hal_->epochTime), 0.0);

    // A second save within the hour is skipped, a forced one is not.
    hal_->navPendingCount = 1;
    hal_->epochTime = at(1036 + 600);
    EXPECT_EQ(ProcHal_SaveEph(hal_, 0, 0), 0);
    EXPECT_EQ(ProcHal_SaveEph(hal_, 1, 1), 1);
    EXPECT_EQ(ProcFile_Process(hal_), 1);
    EXPECT_EQ(LoadRomFile("/ram0/eph.dat"), 1);  // store copy 1 went to the file store
}

TEST_F(NavFilesTest, FileBufferHandlesAreNotReused) {
    uint32_t a = FileBuf_Alloc("abc", 3);
    ASSERT_NE(a, 0u);
    FileBuf_Release(a);
    uint32_t b = FileBuf_Alloc("xyz", 3);
    ASSERT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(FileBuf_Data(a, nullptr), nullptr);  // a stale handle reaches nothing
    FileBuf_Release(a);                            // and releases nothing
    uint32_t n = 0;
    ASSERT_NE(FileBuf_Data(b, &n), nullptr);
    EXPECT_EQ(n, 3u);
    FileBuf_Release(b);
    // The pool is bounded: when it is full a save is refused instead of dropping a request.
    std::vector<uint32_t> all;
    for (int i = 0; i < FILE_BUF_SLOTS; ++i) all.push_back(FileBuf_Alloc(nullptr, 8));
    EXPECT_EQ(FileBuf_Alloc(nullptr, 8), 0u);
    EXPECT_EQ(ProcHal_SaveEph(hal_, 1, 0), 0);
    for (uint32_t h : all) FileBuf_Release(h);
    EXPECT_EQ(FileBuf_Count(), 0);
}

TEST_F(NavFilesTest, AlmanacsLoadSaveAndTrace) {
    std::vector<Almanac> alm(198);
    std::memset(alm.data(), 0, alm.size() * sizeof(Almanac));
    int glo1 = satno(SYS_GLO, 1), glo2 = satno(SYS_GLO, 2);
    alm[glo1 - 1] = Almanac{};
    alm[glo1 - 1].sat = static_cast<int16_t>(glo1);
    alm[glo1 - 1].system = SYS_GLO;
    alm[glo1 - 1].prn = 1;
    alm[glo1 - 1].gloChannel = -7;
    alm[glo2 - 1].sat = static_cast<int16_t>(glo2);
    alm[glo2 - 1].system = SYS_GLO;
    alm[glo2 - 1].prn = 2;
    alm[glo2 - 1].gloChannel = 0;
    writeFile(host("/ram0/alm.dat"),
              std::string(reinterpret_cast<const char*>(alm.data()), 22176) + std::string(16, '\0'));
    ConsoleCapture con;
    ProcHal_LoadAlm(hal_);
    std::string out = con.text();
    EXPECT_NE(out.find("ALM R01-7 "), std::string::npos) << out;
    EXPECT_NE(out.find("ALM R02+0 "), std::string::npos) << out;

    // A new GPS almanac two days and more apart replaces the held one and is saved.
    std::vector<Almanac> fresh(198);
    std::memset(fresh.data(), 0, fresh.size() * sizeof(Almanac));
    fresh[2].sat = 3;
    fresh[2].week = 2200;
    fresh[2].toa = at(172801);
    NavData nav{};
    nav.alm = fresh.data();
    nav.na = 198;
    nav.namax = 198;
    hal_->navPendingTime = at(0);
    hal_->epochTime = at(61);
    EXPECT_EQ(ProcHal_SaveAlm(hal_, &nav, SYS_GPS, 0, 0), 1);
    // The file task's own copy goes into the almanac's flash area, between
    // baseband interrupts (here: a baseband of 1 s epochs that interrupted half a
    // second ago, clear of both guards however long the program has run; an
    // interrupt stamped at the clock's start had put the copy in the guard before
    // the next epoch when this case ran a second into the program).
    FpgaObject fpga{};
    const int64_t now = tickgetus();
    fpga.masterTick.store(now > 500000 ? static_cast<uint64_t>(now - 500000) : 0);
    Stream& s = hal_->streams[0];
    s.type = STR_FPGA;
    s.state = 1;
    s.object = &fpga;
    hal_->config.imuType = -1;
    hal_->config.obsInterval = 1.0;
    const FileTaskHooks noNaps{[](int) {}, nullptr};
    ProcFile_SetHooksForTest(&noNaps);
    EXPECT_EQ(ProcFile_Process(hal_), 1);
    ProcFile_SetHooksForTest(nullptr);
    s.type = 0;
    s.state = 0;
    s.object = nullptr;
    std::string file = readFile(host("/ram0/alm.dat"));
    ASSERT_EQ(file.size(), 22192u);
    EXPECT_EQ(reinterpret_cast<const Almanac*>(file.data())[2].week, 2200);
    int address = -1;
    GetUpdateAddrSize("/ram0/alm.dat", &address);
    ASSERT_GE(address, 0);
    std::string image(file.size() + 7, '\0');
    ASSERT_EQ(flash_read(image.data(), static_cast<uint32_t>(address), static_cast<uint32_t>(image.size())),
              0);
    EXPECT_EQ(image.substr(4, file.size()), file);

    // A count above the list's capacity reads no further than the capacity.
    std::vector<Almanac> small(3);
    std::memset(small.data(), 0, small.size() * sizeof(Almanac));
    small[2] = fresh[2];
    small[2].toa = at(2 * 172801);
    NavData over{};
    over.alm = small.data();
    over.na = 200;
    over.namax = 3;
    hal_->epochTime = at(2 * 3600 + 61);
    hal_->navPendingTime = at(0);
    EXPECT_EQ(ProcHal_SaveAlm(hal_, &over, SYS_GPS, 0, 0), 1);
}

TEST_F(NavFilesTest, BackupsAreMadeOncePerStart) {
    writeFile(host("/ram0/eph.dat"), "E1");
    writeFile(host("/ram0/cnf.ini"), "C1");
    ProcHal_BackFile();
    EXPECT_EQ(readFile(host("/ram0/bak/eph.dat")), "E1");
    EXPECT_EQ(readFile(host("/ram0/bak/cnf.ini")), "C1");
    EXPECT_FALSE(std::filesystem::exists(host("/ram0/bak/alm.dat")));
    writeFile(host("/ram0/cnf.ini"), "C2");
    ProcHal_BackFile();  // the directory exists: nothing is copied
    EXPECT_EQ(readFile(host("/ram0/bak/cnf.ini")), "C1");
}

TEST_F(NavFilesTest, GeoidGrid) {
    auto geoidFile = [](int32_t count, int valueBytes) {
        std::string s(reinterpret_cast<const char*>(&count), 4);
        std::string header(56, '\0');
        header[0] = 1;
        return s + header + std::string(static_cast<size_t>(valueBytes), '\x01');
    };
    struct Case {
        int32_t count;
        int valueBytes;
        int64_t valueCount;
        bool values;
    } cases[] = {{16, 16, 4, true},
                 {16, 12, 0, false},
                 {10, 10, -1, true},
                 {-4, 0, 0, false},
                 {0x7FFFFFF0, 8, 0, false}};
    for (const Case& c : cases) {
        writeFile(host("/ram0/geoid.bin"), geoidFile(c.count, c.valueBytes));
        ProcHal_LoadGeoid(hal_);
        EXPECT_EQ(GetGeoidValue()->valueCount, c.valueCount) << c.count;
        EXPECT_EQ(GetGeoidValue()->values != nullptr, c.values) << c.count;
        EXPECT_EQ(GetGeoidValue()->lonConvention, c.values ? 1 : 0) << c.count;  // a rejected grid is cleared
    }
    std::filesystem::remove(host("/ram0/geoid.bin"));
    ConsoleCapture con;
    ProcHal_LoadGeoid(hal_);
    EXPECT_NE(con.text().find("GEOID CONFIG: Model Missing\r\n"), std::string::npos);
    EXPECT_EQ(GetGeoidValue()->values, nullptr);
}

TEST_F(NavFilesTest, ConfigurationRestoredFromStoreOrBackup) {
    // Store holds a newer cnf.ini than the flash backup: restored, backup refreshed.
    writeFile(host("/ram0/cnf.ini"), "new");
    ASSERT_EQ(UpdateRomFile("/ram0/cnf.ini", 0), 0);
    std::filesystem::remove(host("/ram0/cnf.ini"));
    writeFile(host("/tffs1/cnf.ini"), "old");
    // eph.dat: damaged in the store; alm.dat: missing there.
    writeFile(host("/ram0/eph.dat"), "eph");
    ASSERT_EQ(UpdateRomFile("/ram0/eph.dat", 0), 0);
    std::string stored = BoardSim_StorePath() + "/%ram0%eph.dat";
    std::string bytes = readFile(stored);
    bytes.back() ^= 1;
    writeFile(stored, bytes);
    writeFile(host("/tffs1/eph.dat"), "eph-backup");
    writeFile(host("/tffs1/alm.dat"), "alm-backup");

    ConsoleCapture con;
    ProcHal_InitOpt(hal_);
    std::string out = con.text();
    EXPECT_EQ(readFile(host("/ram0/cnf.ini")), "new");
    EXPECT_EQ(readFile(host("/tffs1/cnf.ini")), "new");
    EXPECT_NE(out.find("backup /ram0/cnf.ini\n"), std::string::npos);
    EXPECT_EQ(readFile(host("/ram0/eph.dat")), "eph-backup");
    EXPECT_NE(out.find("load /ram0/eph.dat fail, use backup now\n"), std::string::npos);
    EXPECT_EQ(readFile(host("/ram0/alm.dat")), "alm-backup");
    EXPECT_NE(out.find("load /ram0/alm.dat fail, use backup now\n"), std::string::npos);
}
