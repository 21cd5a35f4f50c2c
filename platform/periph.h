// The board's small peripherals: the analog converter device, the I2C
// controllers, the pin multiplexer, mapped windows of processor register blocks
// and the SD card with its DOS volume.  A board fills a PeriphOps table and the
// program plugs it in with periphRegister; the functions below are thin calls
// through it (without a board or a member: failure results, nothing done).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- analog converter ("/adc0") ----
// Control request 0 selects the hardware channel (the argument); a read then
// gives 16-bit samples of that channel, each a 12-bit value.
constexpr int ADC_REQ_SELECT = 0;
int adcOpen(const char* name);                     // descriptor, or -1
int adcIoctl(int fd, int request, long argument);  // 0, or -1
int adcRead(int fd, void* buffer, size_t length);  // bytes read, or -1
int adcClose(int fd);

// ---- I2C controllers ----
// A controller is acquired by unit and released; its lock serialises whole
// transfers.  Each cycle step gives 0, or -1 when the bus failed (no acknowledge).
struct I2cController;
I2cController* i2cAcquire(int unit);  // null: none
void i2cRelease(I2cController* c);
int i2cLock(I2cController* c);
int i2cUnlock(I2cController* c);  // -1 when the caller does not hold the lock
int i2cStart(I2cController* c);   // start, or a repeated start inside a transfer
int i2cStop(I2cController* c);
int i2cWriteByte(I2cController* c, uint8_t value);
int i2cReadByte(I2cController* c, uint8_t* value, int last);  // last: not acknowledged

// ---- pin multiplexer ----
struct PinMuxDevice;
PinMuxDevice* pinMuxAcquire(const char* name, int unit);  // null: not found
void pinMuxRelease(PinMuxDevice* d);
int vxbPinMuxEnableById(PinMuxDevice* d, int id);  // 0, or -1

// ---- mapped register windows ----
// Maps size bytes of a physical block; 0 and the window's virtual address, or
// an error number.  Registers are 32-bit words at offsets into the window.
int memMap(uint64_t physical, uint32_t size, uintptr_t* virt);
int memUnmap(uintptr_t virt, uint32_t size);  // 0, or an error number
uint32_t memRead32(uintptr_t address);
void memWrite32(uintptr_t address, uint32_t value);

// ---- SD card ----
// File-system status of control request 73.
struct SdFsStatus {
    int64_t blockSize;
    int64_t blocks;
    int64_t freeBlocks;
};
constexpr int SD_REQ_FREE_BYTES = 51;             // argument: int64_t* free bytes
constexpr int SD_REQ_FS_STATUS = 73;              // argument: SdFsStatus*
int sdDevicePresent(const char* name, int unit);  // 1 when the storage device exists
int sdOpen(const char* path);                     // raw device or volume: descriptor, or -1
int sdClose(int fd);
int sdIoctl(int fd, int request, void* argument);  // 0, or -1
int sdVolumeExists(const char* path);              // 1 when the DOS volume is known
// Each gives 0, or an error number.
int sdPartitionClean(const char* path);
int sdPartitionCreate(const char* path, int count);
int sdFormat(const char* path);

struct PeriphOps {
    int (*adcOpen)(const char* name);
    int (*adcIoctl)(int fd, int request, long argument);
    int (*adcRead)(int fd, void* buffer, size_t length);
    int (*adcClose)(int fd);

    I2cController* (*i2cAcquire)(int unit);
    void (*i2cRelease)(I2cController* c);
    int (*i2cLock)(I2cController* c);
    int (*i2cUnlock)(I2cController* c);
    int (*i2cStart)(I2cController* c);
    int (*i2cStop)(I2cController* c);
    int (*i2cWriteByte)(I2cController* c, uint8_t value);
    int (*i2cReadByte)(I2cController* c, uint8_t* value, int last);

    PinMuxDevice* (*pinMuxAcquire)(const char* name, int unit);
    void (*pinMuxRelease)(PinMuxDevice* d);
    int (*pinMuxEnable)(PinMuxDevice* d, int id);

    int (*memMap)(uint64_t physical, uint32_t size, uintptr_t* virt);
    int (*memUnmap)(uintptr_t virt, uint32_t size);
    uint32_t (*memRead32)(uintptr_t address);
    void (*memWrite32)(uintptr_t address, uint32_t value);

    int (*sdDevicePresent)(const char* name, int unit);
    int (*sdOpen)(const char* path);
    int (*sdClose)(int fd);
    int (*sdIoctl)(int fd, int request, void* argument);
    int (*sdVolumeExists)(const char* path);
    int (*sdPartitionClean)(const char* path);
    int (*sdPartitionCreate)(const char* path, int count);
    int (*sdFormat)(const char* path);
};
// Plugs the board's peripherals in (null: none).  The table must outlive every call.
void periphRegister(const PeriphOps* ops);
