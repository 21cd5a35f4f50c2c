// The board's SPI devices (0 flash, 1-2 basebands, 3-4 RF chips, 5-10 IMU chips)
// through one lock-protected access path, the 32-bit register access of the two
// basebands, the IMU register access, and the baseband stream (type 16) with its
// interrupt lines.
//
// Results are the bytes moved: a failed transfer gives -1, a short one the bytes
// it moved.  Transfers to devices 0-2 run under the bus lock, made once when the
// bus is first used and never replaced.  A baseband index other than 0 or 1
// moves nothing (reads give 0, writes -1).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/os.h"

struct NavData;
struct RcvBoardState;
struct Stream;
struct StreamTypeOps;

int SpiRead(int device, uint64_t address, void* buffer, uint32_t length);
int SpiWrite(int device, uint64_t address, const void* buffer, uint32_t length);
// Erases (length + 65,535) / 65,536 sectors of 64 KiB from the address; the bytes erased.
int SpiErase(int device, uint64_t address, uint32_t length);

// Reads in pieces of at most 4,096 bytes; stops at the first piece that moved
// less than asked.  The bytes moved, -1 when nothing moved.
int FPGA_Read(uint32_t address, void* buffer, uint32_t length, int pb);
int FPGA_Write(uint32_t address, const void* buffer, uint32_t length, int pb);
uint32_t FPGA_ReadReg(uint32_t address, int pb);  // 0 when the transfer failed
int FPGA_WriteReg(uint32_t address, uint32_t value, int pb);
int FPGA_WriteRegOr(uint32_t address, uint32_t bits, int pb);
int FPGA_WriteRegAnd(uint32_t address, uint32_t mask, int pb);

// IMU registers on device (IMU device + offset); devices 5 and 9 exchange the two
// bytes of every 16-bit word.
int IMU_Read(uint32_t address, void* buffer, uint32_t length, int offset);
int IMU_Write(uint32_t address, const void* buffer, uint32_t length, int offset);
void ImuDevNumSet(int boardType, int attach, int imuType);
void ImuIntPinSet(int boardType, int attach);
int ImuDevNumGet();  // -1 until set
int ImuIntPinGet();  // -1 until set
void FPGAIntPinSet();

// The object of an open baseband stream.
struct FpgaObject {
    int32_t masterLine;  // GPIO 104
    int32_t slaveLine;   // GPIO 105
    SEM_ID masterSem;    // given by the interrupt routines
    SEM_ID slaveSem;
    std::atomic<uint64_t> masterTick;  // tickgetus at the last interrupt, stored before the give
    std::atomic<uint64_t> slaveTick;
    void* masterRaw;  // raw decoder states
    void* slaveRaw;
    // The decoder states' own lock, apart from the stream's I/O lock: a task that
    // decodes (and hands over) under it never holds up the reads of the board.
    SEM_ID rawLock;
    // The fraction of a second of the master decoder's time, as last decoded.
    std::atomic<double> masterSecond;
    // Set: the slave's lock times are cleared by the decoders' lock's next holder.
    std::atomic<bool> slaveLocksToClear;
};

// The raw decoder states the baseband stream makes (filled at start-up by the
// raw decoder; without it Open_FPGA fails).
struct RawDecoderOps {
    void* (*make)();             // allocated and initialised for format 0; null on failure
    void (*free)(void* raw);     // released and freed
    NavData* (*nav)(void* raw);  // its navigation data
};
void FPGA_RegisterRawDecoder(const RawDecoderOps* ops);

FpgaObject* Open_FPGA();
void Close_FPGA(FpgaObject* object);
int Read_FPGA(FpgaObject* object, void* buffer, int length, uint32_t address, int pb);
int Write_FPGA(FpgaObject* object, const void* buffer, int length, uint32_t address, int pb);
int State_FPGA(FpgaObject* object);
int FPGA_GetStream(RcvBoardState* state);
void* GetStreamPort(int type);
void FPGA_IntOpen(FpgaObject* object);
void FPGA_IntEnable(FpgaObject* object);
void FPGA_IntClose(FpgaObject* object);
void vxbFPGAIsr(void* object);
void vxbFPGAIsr_S(void* object);
// Navigation data of the stream object's raw decoder 0 (master) or 1 (slave).
NavData* FPGA_RawNav(void* object, int which);
// The decoder states' lock (null object: nothing).  Lock order: after the
// baseband stream's I/O lock, before every lock of the tasks above.
void FPGA_RawLock(FpgaObject* object);
bool FPGA_RawTryLock(FpgaObject* object);  // without waiting; true when taken
void FPGA_RawUnlock(FpgaObject* object);

// The baseband stream's operations, for the stream layer's type 16.
const StreamTypeOps* FPGA_StreamOps();
