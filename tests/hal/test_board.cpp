// The board-support functions over the simulated board: raw flash, the file
// store, firmware identity, the watchdog, and the board look-ups built on them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/board.h"
#include "hal/bringup.h"
#include "hal/hal_state.h"
#include "hal/startup.h"
#include "module_fixture.h"

using namespace module_test;

class BoardTest : public RootFixture {
protected:
    void TearDown() override {
        for (const char* k : {"firmware_version", "watchdog_ms", "board_type"}) platformClearSetting(k);
        RootFixture::TearDown();
    }
};

TEST_F(BoardTest, FlashHoldsBoardRecordAndRefusesAreasOutside) {
    uint8_t rec[BOARD_INFO_SIZE];
    ASSERT_EQ(flash_read(rec, BOARD_INFO_OFFSET, sizeof rec), 0);
    int32_t type;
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

    EXPECT_EQ(flash_read(rec, BOARD_FLASH_SIZE - 4, 8), -1);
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
    const uint32_t sum = CheckSumFile("/ram0/cnf.ini", 0);
    std::filesystem::remove(host("/ram0/cnf.ini"));
    EXPECT_EQ(CheckSumFile("/ram0/cnf.ini", 0), 0u);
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
    HalState hal{};
    struct Case {
        const char* text;
        const char* stored;
        int number;
    } cases[] = {{"V1.25_20220505", "V1.25_20220505", 125}, {"V2.07_x", "V2.07_x", 207},
                 {"Vx.xx_unknown", "Vx.xx_unknown", 0},    {"1.25_x", "", 0},
                 {"Vnan_x", "Vnan_x", 0},                  {"V1e30_x", "V1e30_x", 0}};
    for (const Case& c : cases) {
        platformSetSetting("firmware_version", c.text);
        ProcHal_GetFirmWareVer(&hal);
        EXPECT_STREQ(hal.firmwareVersion, c.stored) << c.text;
        EXPECT_EQ(hal.firmwareNumber, c.number) << c.text;
    }
}

TEST_F(BoardTest, BoardModelLookup) {
    HalState* hal = new HalState{};
    g_pHal = hal;
    struct Case {
        const char* code;
        int type;
        int row;
    } cases[] = {{"W9-3", 0x0303, 22}, {"W84L", 0x0209, 15}, {"W85L", 0x0210, 16},
                 {"U00U", 0x0000, 0},  {"N6-3", 0x0403, 29}, {"ZZZZ", 0, 0}};
    for (const Case& c : cases) {
        std::memcpy(hal->boardModel, c.code, 4);
        int row = -5;
        EXPECT_EQ(ProcHal_GetBoardModelType(&row), c.type) << c.code;
        EXPECT_EQ(row, c.row) << c.code;
    }
    g_pHal = nullptr;
    delete hal;
    int row = -5;
    EXPECT_EQ(ProcHal_GetBoardModelType(&row), 0);
    EXPECT_EQ(row, -5);  // untouched without state
}

TEST_F(BoardTest, BootRomVersionFromFlash) {
    HalState* hal = new HalState{};
    g_pHal = hal;
    EXPECT_EQ(FindBootromVer(), -1);
    const char mark[] = "xxUbootVer=1a2b3c4d;";
    ASSERT_EQ(flash_write(mark, 0x5FF00, sizeof mark - 1), 0);
    EXPECT_EQ(FindBootromVer(), 0);
    EXPECT_EQ(hal->bootRomVersion[0], 0x1a);
    EXPECT_EQ(hal->bootRomVersion[3], 0x4d);
    g_pHal = nullptr;
    delete hal;
}

TEST_F(BoardTest, WatchdogExpiresOnlyWhenFedAndNotCancelled) {
    EXPECT_EQ(SemID_VESK, nullptr);  // no watchdog unless a setting turns it on
    BoardSim_DeInit();
    platformSetSetting("watchdog_ms", "80");
    ASSERT_EQ(BoardSim_Init(), 0);
    ASSERT_NE(SemID_VESK, nullptr);
    EXPECT_NE(semTake(SemID_VESK, sysClkRateGet() / 5), OK);  // not armed before the first feed

    FeedWatchDog(10);
    EXPECT_EQ(semTake(SemID_VESK, sysClkRateGet()), OK);
    EXPECT_EQ(BoardSim_WatchdogExpiries(), 1);

    FeedWatchDog(5);
    CancelWatchDog();
    EXPECT_NE(semTake(SemID_VESK, sysClkRateGet() / 4), OK);

    // Fed often enough, it never expires.
    for (int i = 0; i < 6; ++i) {
        FeedWatchDog(5);
        taskDelay(sysClkRateGet() / 50);
    }
    CancelWatchDog();
    EXPECT_EQ(BoardSim_WatchdogExpiries(), 1);
    WatchDogTimeOutHandler();  // the requested soft reset acts as an expiry
    EXPECT_EQ(semTake(SemID_VESK, 0), OK);
}
