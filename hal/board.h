// Board-support functions: what the board's support package provides to the
// module (watchdog, firmware identity, the flash-resident file store and raw
// flash access).  On Linux they are served by the simulated board (sim/).
#pragma once

#include <cstdint>

#include "platform/os.h"

// Flash layout (offsets from the flash start).
constexpr uint32_t BOARD_FLASH_SIZE = 0x1000000;       // 16 MiB
constexpr uint32_t BOARD_INFO_OFFSET = 0xFF0000;       // board record, 20 bytes
constexpr uint32_t BOARD_INFO_SIZE = 20;
constexpr uint32_t BOARD_INFO_SECTOR = 0x10000;        // the sector that holds it
constexpr uint32_t BOARD_BOOT_AREA_SIZE = 0x60000;     // boot area read by the boot-ROM version finder
constexpr uint32_t BOARD_PB_OFFSET = 0x7F0000;         // baseband program
constexpr uint32_t BOARD_PB_SIZE = 32 * 1024;

// ---- watchdog ----
// Feeds the watchdog (the argument is a hint of the caller: 5 per solution, 10
// when the monitor starts).  Result ignored by callers; 0.
int FeedWatchDog(int hint);
// Stops the watchdog until the next feed.
void CancelWatchDog();
// Expiry handling on a requested soft reset: acts as an expiry (gives SemID_VESK).
void WatchDogTimeOutHandler();
// Given on each expiry; null when the board has no watchdog (switched off).
extern SEM_ID SemID_VESK;

// ---- firmware identity ----
// "V<version>_<more>", or a text containing "Vx.xx" when unknown.
const char* GetFirmwareVer(int which);
// Writes the firmware checksum report (at most 128 bytes with the NUL); its length.
int OutFirmwareCrc(char* text);

// ---- file store ----
// Restores the RAM-disk file from the store: 1 restored, 0 not in the store,
// -1 damaged in the store or not writable.
int LoadRomFile(const char* path);
// CRC-32 of the file's bytes; 0 for a missing file.
uint32_t CheckSumFile(const char* path, int mode);
// Stores the RAM-disk file: 0, negative on failure.
int UpdateRomFile(const char* path, int mode);
int UpdateFile(const char* path);
int UpdateFsFromRam();
int UpdateFileInfoType(int type, uint32_t length, uint32_t headerWord);
int GetUpdateFileType(const char* path);
int GetUpdateAddrSize(const char* path, int* address);

// ---- raw flash ----
// 0 on success, -1 for an area outside the flash or a flash that cannot be read.
int flash_read(void* destination, uint32_t offset, uint32_t length);
int flash_erase(uint32_t offset, uint32_t length);
int flash_write(const void* source, uint32_t offset, uint32_t length);

// The board's four-character model code (not NUL-terminated).
void GetBoardModelCode(char code[4]);
// Host path of a board device that is not a file system (e.g. "/thermal-sensor").
const char* BoardDevicePath(const char* boardPath);
