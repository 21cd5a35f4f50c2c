// Board-support functions: what the board's support package provides to the
// module (watchdog, firmware identity, the flash-resident file store, raw flash
// access, reboot, power and the supply monitor).  A board implementation fills a
// BoardOps table and the program plugs it in with Board_Register; the functions
// below call through it (without a board: failure results, nothing done).
#pragma once

#include <cstdint>

#include "platform/os.h"

// Flash layout (offsets from the flash start).
constexpr uint32_t BOARD_FLASH_SIZE = 0x1000000;  // 16 MiB
constexpr uint32_t BOARD_INFO_OFFSET = 0xFF0000;  // board record, 20 bytes
constexpr uint32_t BOARD_INFO_SIZE = 20;
constexpr uint32_t BOARD_INFO_SECTOR = 0x10000;     // the sector that holds it
constexpr uint32_t BOARD_BOOT_AREA_SIZE = 0x60000;  // boot area read by the boot-ROM version finder
constexpr uint32_t BOARD_PB_OFFSET = 0x7F0000;      // baseband program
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
// Writes the firmware checksum report into a buffer of BOARD_FIRMWARE_CRC_TEXT
// bytes (NUL included); its length.
constexpr int BOARD_FIRMWARE_CRC_TEXT = 1024;
int OutFirmwareCrc(char* text);

// ---- file store ----
// Restores the RAM-disk file from the store: 1 restored, 0 not in the store,
// -1 damaged in the store or not writable.
int LoadRomFile(const char* path);
// CRC-32 of the file's bytes; 0 for a missing file.
uint32_t CheckSumFile(const char* path, int mode);
// Stores the RAM-disk file: 0, negative on failure.
int UpdateRomFile(const char* path, int mode);
// Installs the RAM-disk file as the board's copy of the component its update
// file type names (GetUpdateFileType): 0, negative on failure.
int UpdateFile(const char* path);
// Installs the file-system image placed in the update RAM window: the type byte
// 29, then the update frame from its length field on (big-endian length L, its
// complement, L - 12 body bytes, CRC-24Q of the body).  0, else a failure.
int UpdateFsFromRam();
int UpdateFileInfoType(int type, uint32_t length, uint32_t headerWord);
int GetUpdateFileType(const char* path);
int GetUpdateAddrSize(const char* path, int* address);
// Stores the RAM-disk file's bytes (at most maxLength) into the flash at the
// offset, erasing the area first: the bytes stored, or -1.
int UpdateRomData(const char* path, uint32_t flashOffset, uint32_t maxLength);

// ---- raw flash ----
// 0 on success, -1 for an area outside the flash or a flash that cannot be read.
int flash_read(void* destination, uint32_t offset, uint32_t length);
int flash_erase(uint32_t offset, uint32_t length);
int flash_write(const void* source, uint32_t offset, uint32_t length);

// The board's four-character model code (not NUL-terminated).
void GetBoardModelCode(char code[4]);
// Host path of a board device that is not a file system (e.g. "/thermal-sensor").
const char* BoardDevicePath(const char* boardPath);

// ---- power and supplies ----
// Exit status of the program when the board reboots.
constexpr int BOARD_REBOOT_EXIT = 3;
// Reboots the board with the boot type the caller gives; never returns (without a
// board the program ends with BOARD_REBOOT_EXIT).
[[noreturn]] void BoardReboot(int bootType);
// The cause text of the coming reboot (a text that lives as long as the
// program, or null), for the board to record with it.
void BoardNoteRebootCause(const char* cause);
const char* BoardRebootCause();
// Switches the board's power off.
void BoardPowerOff();
// The voltage the supply monitor's converter reads on a channel (the rail behind
// the board type's divider); 0 without a board.
double BoardAdcVolt(int boardType, int channel);

// ---- the board behind these calls ----
struct BoardOps {
    int (*feedWatchDog)(int hint);
    void (*cancelWatchDog)();
    void (*watchDogTimeOutHandler)();
    const char* (*firmwareVer)(int which);
    int (*firmwareCrc)(char* text);
    int (*loadRomFile)(const char* path);
    uint32_t (*checkSumFile)(const char* path, int mode);
    int (*updateRomFile)(const char* path, int mode);
    int (*updateFile)(const char* path);
    int (*updateFsFromRam)();
    int (*updateFileInfoType)(int type, uint32_t length, uint32_t headerWord);
    int (*updateFileType)(const char* path);
    int (*updateAddrSize)(const char* path, int* address);
    int (*updateRomData)(const char* path, uint32_t flashOffset, uint32_t maxLength);
    int (*flashRead)(void* destination, uint32_t offset, uint32_t length);
    int (*flashErase)(uint32_t offset, uint32_t length);
    int (*flashWrite)(const void* source, uint32_t offset, uint32_t length);
    void (*modelCode)(char code[4]);
    const char* (*devicePath)(const char* boardPath);
    void (*reboot)(int bootType);
    void (*powerOff)();
    double (*adcVolt)(int boardType, int channel);
};
// Plugs a board in (null: none).  The table must outlive every call.
void Board_Register(const BoardOps* ops);
const BoardOps* Board_Get();
