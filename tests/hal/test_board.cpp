// The board-support functions over the simulated board: raw flash, the file
// store, firmware identity, the watchdog, and the board look-ups built on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/board.h"
#include "platform/update_support.h"
#include "platform/settings.h"
#include "runtime/checksum.h"
#include "sim/board_sim.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_fixture.h"
#include "hal_record.h"

using namespace module_test;

// Exercises the board functions end to end: each test puts bytes, files or settings into the
// simulated board, calls the function and compares its return code and what it left behind. Data
// travels through flash offsets, files under the fixture's host root, the component store or the
// physical memory window. Look-ups that need receiver state read it from a HalRecord held by the
// test, while the watchdog reports through the global semaphore SemID_VESK. Settings are shared
// between tests, so a value read at board start needs a restart of the simulation, and TearDown
// removes what tests leave set.
class BoardTest : public RootFixture {
  protected:
    void TearDown() override {
        // The version and watchdog tests do not undo their own settings. Clearing them here also
        // covers a test that a failed ASSERT ended early.
        for (const char* k : {"firmware_version", "watchdog_ms", "board_type"}) platformClearSetting(k);
        RootFixture::TearDown();
    }
};

TEST_F(BoardTest, FlashHoldsBoardRecordAndRefusesAreasOutside) {
    uint8_t rec[BOARD_INFO_SIZE];
    ASSERT_EQ(flash_read(rec, BOARD_INFO_OFFSET, sizeof rec), 0);
    int32_t type;
    // Copied rather than cast, because a byte array need not be aligned for an int32_t. The record
    // starts with the four-byte type, and the serial text follows at byte 4.
    std::memcpy(&type, rec, 4);
    EXPECT_EQ(type, 4);
    EXPECT_STREQ(reinterpret_cast<char*>(rec + 4), "SIM00001");

    // Erase then write then read back, as the board-information update does.
    const uint8_t fresh[BOARD_INFO_SIZE] = {7, 0, 0, 0, 'B', '2'};
    ASSERT_EQ(flash_erase(BOARD_INFO_OFFSET, BOARD_INFO_SECTOR), 0);
    ASSERT_EQ(flash_read(rec, BOARD_INFO_OFFSET, 4), 0);
    EXPECT_EQ(rec[0], 0xFF);
    ASSERT_EQ(flash_write(fresh, BOARD_INFO_OFFSET, sizeof fresh), 0);
    ASSERT_EQ(flash_read(rec, BOARD_INFO_OFFSET, sizeof rec), 0);
    EXPECT_EQ(std::memcmp(rec, fresh, sizeof fresh), 0);

    // Starts inside the flash but runs 4 bytes past its end; a partly valid range is refused as a
    // whole.
    EXPECT_EQ(flash_read(rec, BOARD_FLASH_SIZE - 4, 8), -1);
    // In 32 bits 0xFFFFFFF0 + 20 wraps to 4, so a bounds check that merely added offset and length
    // would accept this range.
    EXPECT_EQ(flash_write(fresh, 0xFFFFFFF0u, 20), -1);
    EXPECT_EQ(flash_erase(BOARD_FLASH_SIZE, 1), -1);
    // The flash keeps the board's size.
    EXPECT_EQ(std::filesystem::file_size(BoardSim_FlashPath()), BOARD_FLASH_SIZE);
    using std::filesystem::perms;
    const perms p = std::filesystem::status(BoardSim_FlashPath()).permissions();
    EXPECT_EQ(p & (perms::owner_read | perms::owner_write), perms::owner_read | perms::owner_write);
}

TEST_F(BoardTest, FileStoreRestoresAndRefusesDamagedCopies) {
    writeFile(host("/ram0/cnf.ini"), "[COM]\ncom1=115200\n");
    ASSERT_EQ(UpdateRomFile("/ram0/cnf.ini", 0), 0);
    // Reference sum taken while the file exists. A missing file sums to 0, so the later match
    // shows the content came back.
    const uint32_t sum = CheckSumFile("/ram0/cnf.ini", 0);
    std::filesystem::remove(host("/ram0/cnf.ini"));
    EXPECT_EQ(CheckSumFile("/ram0/cnf.ini", 0), 0u);
    // The results differ by cause: 1 is restored, 0 is no stored copy, -1 is a damaged copy or a
    // refused path.
    EXPECT_EQ(LoadRomFile("/ram0/cnf.ini"), 1);
    EXPECT_EQ(CheckSumFile("/ram0/cnf.ini", 0), sum);
    EXPECT_EQ(LoadRomFile("/ram0/none.ini"), 0);

    // One flipped byte in the store: not restored.
    std::string stored = BoardSim_StorePath() + "/%ram0%cnf.ini";
    std::string bytes = readFile(stored);
    ASSERT_GT(bytes.size(), 14u);
    bytes[14] ^= 0x20;
    writeFile(stored, bytes);
    EXPECT_EQ(LoadRomFile("/ram0/cnf.ini"), -1);
    EXPECT_EQ(LoadRomFile("/ram0/../etc/x"), -1);
}

TEST_F(BoardTest, FirmwareVersionNumber) {
    // One state serves every case, so leftovers would show: "1.25_x" must empty the text kept from
    // the case before, and "Vx.xx_unknown" must replace 207 with 0.
    HalModuleState hal{};
    struct Case {
        const char* text;
        const char* stored;
        int number;
    } cases[] = {{"V1.25_20220505", "V1.25_20220505", 125},
                 {"V2.07_x", "V2.07_x", 207},
                 {"Vx.xx_unknown", "Vx.xx_unknown", 0},
                 {"1.25_x", "", 0},
                 {"Vnan_x", "Vnan_x", 0},
                 {"V1e30_x", "V1e30_x", 0}};
    for (const Case& c : cases) {
        platformSetSetting("firmware_version", c.text);
        ProcHal_GetFirmWareVer(&hal);
        EXPECT_STREQ(hal.firmwareVersion, c.stored) << c.text;
        // The number is the version times 100, so V2.07 gives 207. Text that parses to nan or to
        // 1e30 has no int value and must give 0, although the text itself is still stored.
        EXPECT_EQ(hal.firmwareNumber, c.number) << c.text;
    }
}

TEST_F(BoardTest, BoardModelLookup) {
    HalRecord hal(HalRecord::kBare);
    struct Case {
        const char* code;
        int type;
        int row;
    } cases[] = {{"W9-3", 0x0303, 22}, {"W84L", 0x0209, 15}, {"W85L", 0x0210, 16},
                 {"U00U", 0x0000, 0},  {"N6-3", 0x0403, 29}, {"ZZZZ", 0, 0}};
    for (const Case& c : cases) {
        // Copies the four characters without a terminator, so the look-up has to compare by
        // length.
        std::memcpy(hal->boardModel, c.code, 4);
        int row = -5;
        EXPECT_EQ(ProcHal_GetBoardModelType(&row), c.type) << c.code;
        // The start value -5 proves that the row was written. An unknown code gives type 0 and row
        // 0, the same answer as U00U.
        EXPECT_EQ(row, c.row) << c.code;
    }
    hal.Release();
    int row = -5;
    EXPECT_EQ(ProcHal_GetBoardModelType(&row), 0);
    EXPECT_EQ(row, -5);  // untouched without state
}

TEST_F(BoardTest, BootRomVersionFromFlash) {
    HalRecord hal(HalRecord::kBare);
    EXPECT_EQ(FindBootromVer(), -1);
    const char mark[] = "xxUbootVer=1a2b3c4d;";
    // The two leading x characters put the marker at 0x5FF02, so it must be found by searching.
    // The terminator is left out of the write, and the eight hex digits become four bytes, from
    // 0x1a to 0x4d.
    ASSERT_EQ(flash_write(mark, 0x5FF00, sizeof mark - 1), 0);
    EXPECT_EQ(FindBootromVer(), 0);
    EXPECT_EQ(hal->bootRomVersion[0], 0x1a);
    EXPECT_EQ(hal->bootRomVersion[3], 0x4d);
}

TEST_F(BoardTest, WatchdogExpiresOnlyWhenFedAndNotCancelled) {
    EXPECT_EQ(SemID_VESK, nullptr);  // no watchdog unless a setting turns it on
    // The watchdog is created during board initialisation, so the setting takes effect only after
    // this restart.
    BoardSim_DeInit();
    platformSetSetting("watchdog_ms", "80");
    ASSERT_EQ(BoardSim_Init(), 0);
    ASSERT_NE(SemID_VESK, nullptr);
    // sysClkRateGet() is ticks per second, so this waits 200 ms, well over the 80 ms period.
    EXPECT_NE(semTake(SemID_VESK, sysClkRateGet() / 5), OK);  // not armed before the first feed

    FeedWatchDog(10);
    EXPECT_EQ(semTake(SemID_VESK, sysClkRateGet()), OK);
    EXPECT_EQ(BoardSim_WatchdogExpiries(), 1);

    FeedWatchDog(5);
    CancelWatchDog();
    EXPECT_NE(semTake(SemID_VESK, sysClkRateGet() / 4), OK);

    // Fed often enough (every 20 ms of its 80), it never expires.  A run in which
    // the host held this thread back for 60 ms or more between two feeds does
    // not count and is repeated.
    bool fedInTime = false;
    for (int attempt = 0; attempt < 5 && !fedInTime; ++attempt) {
        // Compared as a difference, since the first expiry and any discarded run have already
        // raised the count.
        const int before = BoardSim_WatchdogExpiries();
        auto last = std::chrono::steady_clock::now();
        auto longest = std::chrono::steady_clock::duration::zero();
        for (int i = 0; i < 6; ++i) {
            FeedWatchDog(5);
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
            taskDelay(sysClkRateGet() / 50);
        }
        CancelWatchDog();
        // Includes the stretch from the last feed to the cancel, which the loop does not measure.
        longest = std::max(longest, std::chrono::steady_clock::now() - last);
        if (longest >= std::chrono::milliseconds(60)) {
            // Drains expiries of the discarded run; a leftover one would let the final semTake
            // succeed without the handler having done anything.
            while (semTake(SemID_VESK, 0) == OK) {
            }
            continue;
        }
        fedInTime = true;
        EXPECT_EQ(BoardSim_WatchdogExpiries(), before);
    }
    EXPECT_TRUE(fedInTime) << "the host held the feeder back in every run";
    WatchDogTimeOutHandler();  // the requested soft reset acts as an expiry
    EXPECT_EQ(semTake(SemID_VESK, 0), OK);
}

TEST_F(BoardTest, UpdateFileTypesAndComponents) {
    struct Row {
        const char* path;
        int type;
    } rows[] = {{"/ram0/bootrom_tmp", 16},  {"/ram0/image_tmp", 17},
                {"/ram0/pb_tmp", 20},       {"/ram0/cnf.ini", 21},
                {"/ram0/eph.dat", 22},      {"/ram0/alm.dat", 23},
                {"/ram0/main_app.vxe", 24}, {"/ram0/geoid.bin", 28},
                {"/ram0/other.bin", -1},    {"", -1}};
    for (const Row& r : rows) EXPECT_EQ(GetUpdateFileType(r.path), r.type) << r.path;

    // A component is stored by its type; a refusing store or an unknown name installs nothing.
    writeFile(host("/ram0/main_hal_tmp"), "hal image");
    EXPECT_EQ(UpdateFile("/ram0/main_hal_tmp"), 0);
    std::string bytes;
    ASSERT_TRUE(BoardSim_Component(25, &bytes));
    EXPECT_EQ(bytes, "hal image");
    writeFile(host("/ram0/other.bin"), "x");
    // The file exists, so it is the unknown name alone that is refused.
    EXPECT_LT(UpdateFile("/ram0/other.bin"), 0);
    EXPECT_LT(UpdateFile("/ram0/web_tmp"), 0) << "no such file";
    platformSetSetting("store_refuse", "1");
    writeFile(host("/ram0/web_tmp"), "pages");
    EXPECT_LT(UpdateFile("/ram0/web_tmp"), 0);
    platformClearSetting("store_refuse");
    EXPECT_FALSE(BoardSim_Component(27, &bytes));

    // The CRC report names the installed components and fits its buffer.
    std::vector<char> text(BOARD_FIRMWARE_CRC_TEXT, '\x7f');
    // The buffer is prefilled with 0x7f, so a zero at text[n] must have been written by the call.
    // The returned length excludes that terminator.
    const int n = OutFirmwareCrc(text.data());
    ASSERT_GT(n, 0);
    ASSERT_LT(n, BOARD_FIRMWARE_CRC_TEXT);
    EXPECT_EQ(text[n], '\0');
    EXPECT_NE(std::string(text.data()).find("type 25 length 9 CRC "), std::string::npos) << text.data();
}

TEST_F(BoardTest, FileSystemImageFromTheUpdateRam) {
    // The installer's side: the bytes go into the physical window.
    auto place = [](const std::string& f) {
        void* w = vmMap(PHYS_WINDOW_BASE, f.size());
        if (!w) return -1;
        std::memcpy(w, f.data(), f.size());
        return vmPageUnmap(w, f.size());
    };
    // Type byte 29, L, ~L, the body, CRC-24Q of the body (most significant byte first).
    auto frame = [](const std::string& body) {
        // L counts the whole frame: 1 type byte, 4 for L, 4 for ~L and 3 for the CRC make 12. The
        // 17-byte body used below gives 29.
        const uint32_t l = static_cast<uint32_t>(body.size()) + 12;
        std::string f(1, '\x1d');
        for (uint32_t v : {l, ~l})
            for (int s = 24; s >= 0; s -= 8) f += static_cast<char>(v >> s);
        f += body;
        // The CRC covers the body only; the length is guarded by its complement instead.
        const uint32_t crc =
            RunCRC24_Auto(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
        for (int s = 16; s >= 0; s -= 8) f += static_cast<char>(crc >> s);
        return f;
    };
    const std::string good = frame("file system image");
    ASSERT_EQ(place(good), 0);
    EXPECT_EQ(UpdateFsFromRam(), 0);
    std::string bytes;
    ASSERT_TRUE(BoardSim_Component(29, &bytes));
    EXPECT_EQ(bytes, "file system image");

    struct Bad {
        size_t at;
        char value;
        const char* why;
    } bad[] = {{0, 30, "another type"}, {6, 0, "complement broken"}, {10, 'X', "body changed: CRC"}};
    for (const Bad& b : bad) {
        // Each case starts from the good frame, so exactly one byte is wrong. Offset 6 lies in ~L
        // (bytes 5 to 8) and offset 10 is the second body byte.
        std::string f = good;
        f[b.at] = b.value;
        ASSERT_EQ(place(f), 0);
        EXPECT_NE(UpdateFsFromRam(), 0) << b.why;
    }
    // A length beyond the window, its complement right.
    std::string big = good;
    // With type and complement valid, the frame passes those checks and the length itself has to
    // be rejected before a body of that size is read.
    const uint32_t l = PHYS_WINDOW_SIZE + 1;
    for (int i = 0; i < 4; ++i) {
        big[1 + i] = static_cast<char>(l >> (24 - 8 * i));
        big[5 + i] = static_cast<char>(~l >> (24 - 8 * i));
    }
    ASSERT_EQ(place(big), 0);
    EXPECT_NE(UpdateFsFromRam(), 0);
    // The window's bounds.
    EXPECT_NE(vmMap(PHYS_WINDOW_BASE + PHYS_WINDOW_SIZE - 1, 1), nullptr);
    // The first byte is the window's last one, the second lies outside it.
    EXPECT_EQ(vmMap(PHYS_WINDOW_BASE + PHYS_WINDOW_SIZE - 1, 2), nullptr);
    EXPECT_EQ(vmMap(PHYS_WINDOW_BASE - 1, 1), nullptr);
}
