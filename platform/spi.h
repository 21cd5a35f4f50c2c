// The board's SPI devices, numbered once for the board: 0 the SPI NOR flash, 1-2
// the two baseband processors behind the FPGA, 3-4 the RF front-end chips, 5-10
// the IMU chips.  A board fills a SpiBusOps table and the program plugs it in
// with spiRegisterBus; without a board every transfer fails.
#pragma once

#include <cstdint>

constexpr int SPI_DEVICE_NUM = 11;
constexpr uint32_t SPI_SECTOR_SIZE = 0x10000;  // erase unit of the flash, 64 KiB

// Each returns the bytes moved (erased), or -1 when nothing moved.
int spiRead(int device, uint64_t address, void* buffer, uint32_t length);
int spiWrite(int device, uint64_t address, const void* buffer, uint32_t length);
int spiErase(int device, uint64_t address, uint32_t length);

struct SpiBusOps {
    int (*read)(int device, uint64_t address, void* buffer, uint32_t length);
    int (*write)(int device, uint64_t address, const void* buffer, uint32_t length);
    int (*erase)(int device, uint64_t address, uint32_t length);
};
// Plugs the board's SPI buses in (null: none).  The table must outlive every call.
void spiRegisterBus(const SpiBusOps* ops);
