// The storage task's services (SD card and simulated NFS recording, roll-over,
// draining memory ports, the temperature filter) and the rolling local files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/storage/storage.h"
#include "ipc/kxipc.h"
#include "hal_fixture.h"
#include "module_fixture.h"
#include "platform/netfs.h"
#include "platform/settings.h"
#include "source/board_state.h"
#include "stream/stream.h"

namespace {

using module_test::readFile;
using module_test::writeFile;
namespace fs = std::filesystem;

// Drives the storage services one pass at a time against a directory tree on the test machine,
// where host() turns a device path into the real one. Each test prepares directories, settings or
// memory streams, calls a service or helper directly, then checks both the files left behind and
// the current directory the module reports. That current directory outlives a single call, so the
// order of passes matters within a test, and SetUp and TearDown both reset it. The streams under
// test are hal_->streams[16] to [21], initialised and closed here as a group.
class Storage : public module_test::HalFixture {
  protected:
    void SetUp() override {
        // The base fixture provides hal_, so a fatal failure there must stop this method before
        // the next line uses it.
        ASSERT_NO_FATAL_FAILURE(HalFixture::SetUp());
        for (int i = 16; i < 22; ++i) Str_Init(&hal_->streams[i]);  // the memory ports' locks
        fs::create_directories(host("/sd0a"));
        fs::create_directories(host("/ram0/bak"));
        hal_->board->sdReady = 1;
        Source_SetRcvState(hal_->board);
        // Ample free space by default keeps a pass from rolling over for lack of room; the
        // roll-over test clears this setting to get the opposite.
        platformSetSetting("sim.sd_free_bytes", "10000000000");
        ProcLogMsg_ResetState();
        ProcLogMsg_LocalFileCloseAll();
        hostTableReset();
    }
    void TearDown() override {
        for (int i = 16; i < 22; ++i) Str_Close(&hal_->streams[i]);
        ProcLogMsg_LocalFileCloseAll();
        ProcLogMsg_ResetState();
        // Clearing the settings here rather than in the tests that make them means a test stopped
        // by a failed ASSERT leaves nothing for the next one.
        for (const char* k : {"sim.sd_free_bytes", "sim.sd_capacity_bytes", "nfs.export.10.1.1.5"})
            platformClearSetting(k);
        // The receiver state points at hal_->board, so it is withdrawn while the base fixture is
        // still up.
        Source_SetRcvState(nullptr);
        HalFixture::TearDown();
    }
    // Returns the device path, not the host path; an empty string means that no directory is
    // current.
    std::string Current(int device) {
        char d[256];
        ProcLogMsg_CurrentDir(device, d);
        return d;
    }
    // The marker's text identifies a directory after renames have changed its number. Without one
    // the directory stays empty.
    void MakeSd(int n, const std::string& marker = "") {
        const std::string d = host("/sd0a/sd~" + std::to_string(n));
        fs::create_directories(d);
        if (!marker.empty()) writeFile(d + "/marker", marker);
    }
};

TEST_F(Storage, SdDirectoryChoiceAndRollOver) {
    for (int n = 0; n < 5; ++n) MakeSd(n);
    ASSERT_EQ(ProcLogMsg_CreateStorageDir(STORAGE_SD), 0);
    // sd~0 to sd~4 exist, so the new recording takes the next number.
    EXPECT_EQ(Current(STORAGE_SD), "/sd0a/sd~5");
    // All 120 taken and none current: the oldest goes and the rest shift, even with room.
    ProcLogMsg_ResetState();
    // sd~5 is left from the step above and is simply reused, so the numbers 0 to 119 are all
    // present, each with its own marker.
    for (int n = 0; n < 120; ++n) MakeSd(n, "m" + std::to_string(n));
    ASSERT_EQ(ProcLogMsg_CreateStorageDir(STORAGE_SD), 0);
    EXPECT_EQ(Current(STORAGE_SD), "/sd0a/sd~119");
    // With the old sd~0 gone every number drops by one: m1 moves from sd~1 to sd~0 and m119 from
    // sd~119 to sd~118, which frees sd~119.
    EXPECT_EQ(readFile(host("/sd0a/sd~0/marker")), "m1");
    EXPECT_EQ(readFile(host("/sd0a/sd~118/marker")), "m119");
    EXPECT_FALSE(fs::exists(host("/sd0a/sd~119/marker"))) << "a new, empty directory";
    // All 120 present but the last in use, with room: nothing is deleted.
    ASSERT_EQ(ProcLogMsg_CreateStorageDir(STORAGE_SD), 0);
    EXPECT_EQ(Current(STORAGE_SD), "/sd0a/sd~119");
    EXPECT_EQ(readFile(host("/sd0a/sd~0/marker")), "m1");
}

TEST_F(Storage, RollOverKeepsRecordingIntoTheSameDirectory) {
    // Recording into sd~3 (sd~1 and sd~2 gone since, sd~5 another recording).
    for (int n = 0; n < 3; ++n) MakeSd(n);
    ASSERT_EQ(ProcLogMsg_CreateStorageDir(STORAGE_SD), 0);
    ASSERT_EQ(Current(STORAGE_SD), "/sd0a/sd~3");
    // fs::remove deletes only empty directories, which is why these were made without markers.
    fs::remove(host("/sd0a/sd~1"));
    fs::remove(host("/sd0a/sd~2"));
    writeFile(host("/sd0a/sd~3/marker"), "current");
    MakeSd(5, "other recording");
    // sd~0 holds 2 GiB (sparse); 30 MiB are left, so the next pass rolls over.
    {
        std::FILE* f = std::fopen(host("/sd0a/sd~0/big").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    fs::resize_file(host("/sd0a/sd~0/big"), 2LL << 30);
    // The fixed free-space figure has to go so that the capacity counts: 2 GiB + 30 MiB less the 2
    // GiB file leaves about 30 MiB.
    platformClearSetting("sim.sd_free_bytes");
    platformSetSetting("sim.sd_capacity_bytes", std::to_string((2LL << 30) + (30LL << 20)));
    ASSERT_EQ(Str_Open(&hal_->streams[16], STR_MEMBUF, STR_MODE_R | STR_MODE_W, "kxRaw.bin::100000"), 1);
    Str_PackPush(&hal_->streams[16], STR_RAW_MSG_ID, "abc", 3);
    ProcLogMsg_SDCardService(hal_);
    EXPECT_FALSE(fs::exists(host("/sd0a/sd~0/big"))) << "the oldest went";
    // Numbers shift by one and gaps are kept: sd~3 becomes sd~2 and sd~5 becomes sd~4. Closing the
    // gaps would have made them sd~0 and sd~1.
    EXPECT_EQ(Current(STORAGE_SD), "/sd0a/sd~2") << "the recording follows its rename";
    EXPECT_EQ(readFile(host("/sd0a/sd~2/marker")), "current");
    // The same pass that rolled over also drained the stream, so the bytes must land under the new
    // name.
    EXPECT_EQ(readFile(host("/sd0a/sd~2/kxRaw.bin")), "abc");
    EXPECT_FALSE(fs::exists(host("/sd0a/sd~4/kxRaw.bin"))) << "nothing into the other recording";
}

TEST_F(Storage, MkDirRemovesOnlyAFileInTheWay) {
    writeFile(host("/sd0a/blocked"), "file");
    EXPECT_EQ(MkDir("/sd0a/blocked"), 0);
    EXPECT_TRUE(fs::is_directory(host("/sd0a/blocked")));
    MakeSd(7, "keep");
    // An existing directory counts as success and its contents stay.
    EXPECT_EQ(MkDir("/sd0a/sd~7"), 0);
    EXPECT_EQ(readFile(host("/sd0a/sd~7/marker")), "keep");
    // Only the last level is created; a missing parent is an error.
    EXPECT_EQ(MkDir("/sd0a/no/such/parent"), -1);
    EXPECT_EQ(MkDir(""), -1);
    // Success is 0 here, so the result must not be read as a boolean.
    EXPECT_EQ(IsDirExist("/sd0a/sd~7"), 0);
    EXPECT_EQ(IsDirExist("/sd0a/none"), -1);
}

TEST_F(Storage, DrainingAMegabyteTakesAboutFourPasses) {
    ASSERT_EQ(Str_Open(&hal_->streams[16], STR_MEMBUF, STR_MODE_R | STR_MODE_W, "kxRaw.bin::200000"), 1);
    ASSERT_EQ(Str_Open(&hal_->streams[19], STR_MEMBUF, STR_MODE_R | STR_MODE_W, "mcom4.bin"),
              1);  // never recorded
    std::string data(1 << 20, 0);
    // i * 31 alone repeats every 256 bytes, which would make all 4096-byte blocks alike. Adding i
    // >> 12 shifts each of the 256 blocks by a different amount, so a lost, repeated or swapped
    // block shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + (i >> 12));
    for (size_t at = 0; at < data.size(); at += 4096)
        Str_PackPush(&hal_->streams[16], -1, data.data() + at, 4096);
    Str_PackPush(&hal_->streams[19], -1, "x", 1);
    MakeSd(0);
    ASSERT_EQ(ProcLogMsg_CreateStorageDir(STORAGE_SD), 0);
    const std::string file = host(Current(STORAGE_SD) + "/kxRaw.bin");
    int passes = 0;
    std::vector<uintmax_t> sizes;
    // The limit of 10 turns a stalled drain into a failure instead of an endless loop, and the
    // exists() test comes first because file_size() throws on a missing file.
    while (passes < 10 && (!fs::exists(file) || fs::file_size(file) < data.size())) {
        ProcLogMsg_MCOMBuf2Server(STORAGE_SD);
        sizes.push_back(fs::file_size(file));
        ++passes;
    }
    // 1,048,576 bytes at 262,144 a pass make four passes. The overshoot allowed below is too small
    // to save one: three passes of 270,336 bytes reach only 811,008.
    EXPECT_EQ(passes, 4);
    EXPECT_GE(sizes[0], 262144u);
    EXPECT_LE(sizes[0], 262144u + 8192u);
    EXPECT_EQ(readFile(file), data);
    EXPECT_FALSE(fs::exists(host(Current(STORAGE_SD) + "/mcom4.bin")));
}

TEST_F(Storage, SdServiceCopiesMaskedConfigurationAndNavigationFiles) {
    writeFile(
        host("/ram0/bak/cnf.ini"),
        "[Port]\nntrip_1_config=CLIENT v1 TCP 1.2.3.4:2101 MP user secretpw\nserial_1_config=115200 N 8 1\n");
    writeFile(host("/ram0/bak/eph.dat"), "eph");
    writeFile(host("/ram0/bak/alm.dat"), "alm");
    hal_->storageDevice = STORAGE_SD;
    // No directory is current yet, so this pass both creates sd~0 and copies the files into it.
    ProcLogMsg_SDCardService(hal_);
    ASSERT_EQ(Current(STORAGE_SD), "/sd0a/sd~0");
    const std::string cnf = readFile(host("/sd0a/sd~0/cnf.ini"));
    // Only the last field of the ntrip line is masked; the serial line must come through
    // unchanged.
    EXPECT_EQ(
        cnf,
        "[Port]\nntrip_1_config=CLIENT v1 TCP 1.2.3.4:2101 MP user ********\nserial_1_config=115200 N 8 1\n");
    EXPECT_EQ(readFile(host("/sd0a/sd~0/eph.dat")), "eph");
    EXPECT_EQ(readFile(host("/sd0a/sd~0/alm.dat")), "alm");
    // A directory that vanished is dropped; the next pass makes a new one.
    fs::remove_all(host("/sd0a/sd~0"));
    ProcLogMsg_SDCardService(hal_);
    // Recovery takes two passes: this one only forgets the lost directory, and the next creates
    // sd~0 again.
    EXPECT_EQ(Current(STORAGE_SD), "");
    ProcLogMsg_SDCardService(hal_);
    EXPECT_EQ(Current(STORAGE_SD), "/sd0a/sd~0");
}

TEST_F(Storage, NfsMountsRecordsAndUnmountsWhenTheExportGoes) {
    hal_->storageDevice = STORAGE_NFS;
    ProcLogMsg_NFSService(hal_);  // address 0.0.0.0: nothing
    EXPECT_EQ(GetNFSMountStat(), 0);
    const uint8_t server[4] = {10, 1, 1, 5};
    // The octets are stored in reading order and must match the address in the nfs.export setting
    // below.
    std::memcpy(hal_->eth.nfs, server, 4);
    ProcLogMsg_NFSService(hal_);  // no such server answers
    EXPECT_EQ(GetNFSMountStat(), 0);
    fs::create_directories(root_ + "/exports/srv");
    platformSetSetting("nfs.export.10.1.1.5", "exports/srv");
    // The earlier failure is not final: the mount is tried again on a later pass and succeeds once
    // the export exists.
    ProcLogMsg_NFSService(hal_);
    EXPECT_EQ(GetNFSMountStat(), 1);
    char eth0[16];
    ASSERT_EQ(ifAddrGet("eth0", eth0), 0);
    EXPECT_EQ(Current(STORAGE_NFS), std::string("/vxnfs/") + eth0 + "~0");
    // Looking in the exported directory itself, not under /vxnfs, proves that the new directory
    // went through the mount.
    EXPECT_TRUE(fs::is_directory(root_ + "/exports/srv/" + eth0 + "~0"));
    ASSERT_EQ(Str_Open(&hal_->streams[18], STR_MEMBUF, STR_MODE_R | STR_MODE_W, "kxAsc.asc"), 1);
    Str_PackPush(&hal_->streams[18], -1, "line\r\n", 6);
    ProcLogMsg_NFSService(hal_);
    EXPECT_EQ(readFile(root_ + "/exports/srv/" + eth0 + "~0/kxAsc.asc"), "line\r\n");
    fs::remove_all(root_ + "/exports/srv");
    ProcLogMsg_NFSService(hal_);
    EXPECT_EQ(GetNFSMountStat(), 0);
    EXPECT_EQ(nfsMountExists("/vxnfs"), 0) << "unmounted";
    EXPECT_EQ(Current(STORAGE_NFS), "");
}

TEST_F(Storage, TemperatureFilter) {
    const std::string sensor = root_ + "/thermal";
    // Rewrites the same file in place as one raw double, so the descriptor opened below sees each
    // new value.
    auto put = [&](double v) {
        std::FILE* f = std::fopen(sensor.c_str(), "wb");
        std::fwrite(&v, sizeof v, 1, f);
        std::fclose(f);
    };
    put(40.0);
    hal_->thermalFd = ::open(sensor.c_str(), O_RDONLY);
    ASSERT_GE(hal_->thermalFd, 1);
    TemperatureMonitorRoutine(hal_);  // takes 40 as the previous raw reading
    put(50.0);
    TemperatureMonitorRoutine(hal_);
    // The new reading weighs 0.8 and the previous raw one 0.2: 8 + 40 = 48.
    EXPECT_DOUBLE_EQ(hal_->cpuTemperature, 0.2 * 40 + 0.8 * 50);
    ::close(hal_->thermalFd);
    hal_->thermalFd = -1;
}

TEST_F(Storage, LocalFilesRollAndStartAnew) {
    const std::string chunk(1 << 20, 'L');
    for (int i = 0; i < 8; ++i) {
        // Seven chunks of 1,048,576 bytes and one of 1,048,575 stop exactly at the limit.
        const int n = i < 7 ? 1 << 20 : (1 << 20) - 1;  // 8,388,607 bytes in all
        ASSERT_EQ(ProcLogMsg_Msg2LocalFile(kLocalLog, chunk.data(), n), n);
    }
    EXPECT_TRUE(fs::exists(host("/ram0/LOG0")));
    EXPECT_EQ(ProcLogMsg_Msg2LocalFile(kLocalLog, "a", 1), 1) << "8,388,607 bytes are not over the limit";
    // The size is checked before writing: "a" still went into LOG0 and took it to 8,388,608 bytes,
    // so "b" is the first to find it over the limit and opens LOG1.
    EXPECT_EQ(ProcLogMsg_Msg2LocalFile(kLocalLog, "b", 1), 1);
    EXPECT_EQ(readFile(host("/ram0/LOG1")), "b") << "LOG0 passed 8,388,607 bytes";
    // Slot numbers outside the range are refused with -1 at either end.
    EXPECT_EQ(ProcLogMsg_Msg2LocalFile(6, "x", 1), -1);
    EXPECT_EQ(ProcLogMsg_Msg2LocalFile(-1, "x", 1), -1);
    ASSERT_EQ(ProcLogMsg_LocalFileCreate(kLocalLog, 3), 0);
    // Each slot with an open file moves on to its next number, here from LOG3 to LOG4.
    ASSERT_EQ(ProcLogMsg_LocalFileAllNew(), 0);
    EXPECT_TRUE(fs::exists(host("/ram0/LOG4")));
    EXPECT_FALSE(fs::exists(host("/ram0/FPGA0"))) << "slots without a file stay without one";
    ASSERT_EQ(ProcLogMsg_LocalFileCreate(kLocalLog, 5), 0);
    EXPECT_FALSE(fs::exists(host("/ram0/LOG0"))) << "creating LOG5 deletes LOG0";
}

}  // namespace
