/*
 * Moves bytes between callers and the board's SPI devices, and turns the two baseband interrupt
 * lines into semaphore gives. Register, IMU and stream calls all end in SpiRead or SpiWrite, where
 * BusHeld takes the shared lock for devices 0 to 2. Open_FPGA needs a board state and registered
 * decoder operations, and leaves both lines disabled until FPGA_IntOpen arms them. Each interrupt
 * routine switches its own line off, stores the tick and gives its semaphore, so FPGA_IntEnable
 * must follow before that line can fire again.
 */
#include "source/bus_access.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/gpio.h"
#include "platform/spi.h"
#include "runtime/trace.h"
#include "source/board_state.h"
#include "stream/stream.h"

namespace {

// FPGA_Read calls SpiRead once per piece, so the bus lock is released between pieces and a long
// read lets other tasks reach the bus.
constexpr uint32_t kPiece = 4096;
constexpr int kHalStreams = 22;

std::atomic<int> g_imuDevice{-1};
std::atomic<int> g_imuIntPin{-1};
std::atomic<int> g_masterPinSel{-1};
std::atomic<int> g_slavePinSel{-1};
std::atomic<Stream*> g_fpgaStream{nullptr};
std::atomic<const RawDecoderOps*> g_raw{nullptr};

// The bus lock of devices 0-2: made once, on the first transfer, never replaced.
SEM_ID BusLock() {
    // A local static is initialised once even when several tasks arrive together, so they all get
    // the same semaphore. Waiters queue by priority, and the holder is lifted to the priority of
    // its highest waiter.
    static SEM_ID lock = [] {
        SEM_ID s = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
        if (!s) consolePerror("semMCreate fail");
        return s;
    }();
    return lock;
}

class BusHeld {
  public:
    // Devices outside 0 to 2, including the unset IMU device -1, get a null lock, and both the
    // take and the give are then skipped.
    explicit BusHeld(int device) : lock_(device >= 0 && device <= 2 ? BusLock() : nullptr) {
        if (lock_ && semTake(lock_, WAIT_FOREVER) != OK) consolePerror("semTake fail");
    }
    ~BusHeld() {
        if (lock_ && semGive(lock_) != OK) consolePerror("semGive fail");
    }
    BusHeld(const BusHeld&) = delete;
    BusHeld& operator=(const BusHeld&) = delete;

  private:
    SEM_ID lock_;
};

bool validPb(int pb) {
    return pb == 0 || pb == 1;
}

// Exchanges neighbours in place. An odd last byte stays where it is, so 01 02 03 becomes 02 01 03.
void swapPairs(uint8_t* p, uint32_t length) {
    for (uint32_t i = 0; i + 1 < length; i += 2) std::swap(p[i], p[i + 1]);
}

bool swapsBytes(int device) {
    return device == 5 || device == 9;
}

void* RawMake() {
    const RawDecoderOps* r = g_raw.load(std::memory_order_acquire);
    return r && r->make ? r->make() : nullptr;
}

void RawFree(void* raw) {
    const RawDecoderOps* r = g_raw.load(std::memory_order_acquire);
    if (raw && r && r->free) r->free(raw);
}

// Sets up one interrupt line: input, level-triggered active high, routine connected, disabled.
void lineSetUp(uint32_t line, GpioIsr isr, void* object) {
    vxbGpioAlloc(line);
    vxbGpioSetDir(line, GPIO_DIR_INPUT);
    vxbGpioIntConfig(line, GPIO_INTR_LEVEL, GPIO_POLAR_HIGH);
    vxbGpioIntConnect(line, isr, object);
    vxbGpioIntDisable(line, isr, object);
}

bool singleAntenna() {
    const SourceServices* s = Source_Services();
    return s->singleAntMode && s->singleAntMode() != 0;
}

// Stream-layer adapters of the type-16 row.
void* StrOpen(Stream*, const char*) {
    return Open_FPGA();
}
void StrClose(void* obj) {
    Close_FPGA(static_cast<FpgaObject*>(obj));
}
int StrRead(void* obj, void* buffer, int size, uint32_t address, int* side, char*) {
    return Read_FPGA(static_cast<FpgaObject*>(obj), buffer, size, address, side ? *side : 0);
}
int StrWrite(void* obj, const void* data, int length, uint32_t address, int side, char*) {
    return Write_FPGA(static_cast<FpgaObject*>(obj), data, length, address, side);
}
int StrState(void* obj, char*) {
    return State_FPGA(static_cast<FpgaObject*>(obj));
}

}  // namespace

// ---- SPI devices ----

int SpiRead(int device, uint64_t address, void* buffer, uint32_t length) {
    // The lock object needs its name: an unnamed temporary would be destroyed at the end of this
    // statement and release the bus before the transfer.
    BusHeld held(device);
    return spiRead(device, address, buffer, length);
}

int SpiWrite(int device, uint64_t address, const void* buffer, uint32_t length) {
    BusHeld held(device);
    return spiWrite(device, address, buffer, length);
}

int SpiErase(int device, uint64_t address, uint32_t length) {
    // Rounds up to whole sectors: with 65,536-byte sectors, a length of 65,537 gives 2 sectors and
    // 131,072 bytes, and a length of 0 gives 0.
    const uint64_t sectors = (static_cast<uint64_t>(length) + SPI_SECTOR_SIZE - 1) / SPI_SECTOR_SIZE;
    BusHeld held(device);
    return spiErase(device, address, static_cast<uint32_t>(sectors * SPI_SECTOR_SIZE));
}

// ---- baseband registers ----

int FPGA_Read(uint32_t address, void* buffer, uint32_t length, int pb) {
    if (!validPb(pb) || (!buffer && length)) return -1;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < length) {
        // 10,000 bytes go as 4,096, 4,096 and 1,808. If the second piece moves only 100, the
        // result is 4,196 and the third is not tried.
        const uint32_t piece = std::min(kPiece, length - done);
        const int n = SpiRead(pb + 1, address + done, out + done, piece);
        if (n > 0) done += static_cast<uint32_t>(n);
        // Bytes already moved take precedence over an error: -1 comes back only when the first
        // piece fails, and 0 when it moves nothing.
        if (n != static_cast<int>(piece)) return done ? static_cast<int>(done) : (n < 0 ? -1 : 0);
    }
    return static_cast<int>(done);
}

int FPGA_Write(uint32_t address, const void* buffer, uint32_t length, int pb) {
    if (!validPb(pb)) return -1;
    return SpiWrite(pb + 1, address, buffer, length);
}

uint32_t FPGA_ReadReg(uint32_t address, int pb) {
    uint8_t b[4] = {};
    if (FPGA_Read(address, b, 4, pb) != 4) return 0;
    // Least significant byte first: 78 56 34 12 gives 0x12345678. The top byte is made unsigned
    // before the shift, so 0x80 or more does not land in the sign bit of an int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

int FPGA_WriteReg(uint32_t address, uint32_t value, int pb) {
    const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return FPGA_Write(address, b, 4, pb);
}

int FPGA_WriteRegOr(uint32_t address, uint32_t bits, int pb) {
    if (!validPb(pb)) return -1;
    return FPGA_WriteReg(address, FPGA_ReadReg(address, pb) | bits, pb);
}

int FPGA_WriteRegAnd(uint32_t address, uint32_t mask, int pb) {
    if (!validPb(pb)) return -1;
    return FPGA_WriteReg(address, FPGA_ReadReg(address, pb) & mask, pb);
}

// ---- IMU ----

int IMU_Read(uint32_t address, void* buffer, uint32_t length, int offset) {
    const int device = g_imuDevice.load() + offset;
    const int n = SpiRead(device, address, buffer, length);
    if (n > 0 && swapsBytes(g_imuDevice.load())) swapPairs(static_cast<uint8_t*>(buffer), (length / 2) * 2);
    return n;
}

int IMU_Write(uint32_t address, const void* buffer, uint32_t length, int offset) {
    const int device = g_imuDevice.load() + offset;
    if (!swapsBytes(g_imuDevice.load()) || !buffer) return SpiWrite(device, address, buffer, length);
    // The caller's data is const, so the bytes are exchanged in a copy. At least one byte is
    // requested because malloc(0) may return null, which would look like a failure.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (!copy) return -1;
    std::memcpy(copy, buffer, length);
    swapPairs(copy, (length / 2) * 2);
    const int n = SpiWrite(device, address, copy, length);
    std::free(copy);
    return n;
}

// Combinations not listed keep the earlier device. Board type 3 with attach 1 and imuType 12 gives
// device 7; an imuType other than 14, 12 or 4 gives 5, one of the two devices with exchanged
// bytes.
void ImuDevNumSet(int boardType, int attach, int imuType) {
    int device = g_imuDevice.load();
    if (boardType >= 2 && boardType <= 4) {
        if (attach == 1) {
            device = imuType == 14 ? 8 : imuType == 12 ? 7 : imuType == 4 ? 6 : 5;
        } else if (attach == 0) {
            device = 9;
        }
    } else if (boardType == 7) {
        device = 9;
    } else if (boardType == 10) {
        device = 10;
    }
    g_imuDevice.store(device);
    trace(0, "Imu Dev Num %d\n", device);
}

void ImuIntPinSet(int boardType, int attach) {
    int pin = g_imuIntPin.load();
    if (boardType >= 2 && boardType <= 4) {
        if (attach == 1) pin = 22;
        if (attach == 0) pin = 83;
    } else if (boardType == 9 || boardType == 10) {
        pin = 78;
    } else if (boardType == 7) {
        pin = 83;
    }
    g_imuIntPin.store(pin);
    trace(0, "Imu Int Pin %d\n", pin);
}

int ImuDevNumGet() {
    return g_imuDevice.load();
}

int ImuIntPinGet() {
    return g_imuIntPin.load();
}

void FPGAIntPinSet() {
    g_masterPinSel.store(1);
    g_slavePinSel.store(1);
}

// ---- the baseband stream ----

void FPGA_RegisterRawDecoder(const RawDecoderOps* ops) {
    // The table is kept by pointer, not copied, so it must outlive every later open, close and
    // FPGA_RawNav call. The release store pairs with the acquire loads, which makes its contents
    // visible along with the pointer.
    g_raw.store(ops, std::memory_order_release);
}

FpgaObject* Open_FPGA() {
    if (!Source_GetRcvState()) return nullptr;
    FpgaObject* o = new (std::nothrow) FpgaObject{};
    if (!o) return nullptr;
    o->masterRaw = RawMake();
    // The second state is tried only after the first succeeded, so on failure the master's state
    // is the only one that can need freeing.
    o->slaveRaw = o->masterRaw ? RawMake() : nullptr;
    if (!o->masterRaw || !o->slaveRaw) {
        RawFree(o->masterRaw);
        delete o;
        return nullptr;
    }
    FPGAIntPinSet();
    o->masterLine = 104;
    o->slaveLine = 105;
    o->rawLock = semMCreate(SEM_Q_PRIORITY | SEM_INVERSION_SAFE);
    if (!o->rawLock) consolePerror("semMCreate fail");
    // Each semaphore is made before its line is connected, since the interrupt routine gives it
    // through the object. It starts empty, so a task taking it waits for the first interrupt.
    o->masterSem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
    lineSetUp(104, vxbFPGAIsr, o);
    o->slaveSem = semBCreate(SEM_Q_PRIORITY, SEM_EMPTY);
    lineSetUp(105, vxbFPGAIsr_S, o);
    BusLock();  // made once; an open never replaces it (failure was reported when it was made)
    return o;
}

void Close_FPGA(FpgaObject* object) {
    if (!object) return;
    FPGA_IntClose(object);  // no routine may reach the object once it is freed
    RawFree(object->masterRaw);
    RawFree(object->slaveRaw);
    if (object->masterSem) semDelete(object->masterSem);
    if (object->slaveSem) semDelete(object->slaveSem);
    if (object->rawLock) semDelete(object->rawLock);
    delete object;
}

int Read_FPGA(FpgaObject*, void* buffer, int length, uint32_t address, int pb) {
    // A negative length is refused before the cast, which would turn -1 into 4,294,967,295.
    if (length < 0) return -1;
    return FPGA_Read(address, buffer, static_cast<uint32_t>(length), pb);
}

int Write_FPGA(FpgaObject*, const void* buffer, int length, uint32_t address, int pb) {
    if (length < 0) return -1;
    return FPGA_Write(address, buffer, static_cast<uint32_t>(length), pb);
}

int State_FPGA(FpgaObject*) {
    return 2;
}

int FPGA_GetStream(RcvBoardState* state) {
    if (state && state->streams) {
        for (int i = 0; i < kHalStreams; ++i) {
            Stream* s = &state->streams[i];
            if (s->state == 1 && s->type == STR_FPGA) {
                g_fpgaStream.store(s);
                return 0;
            }
        }
    }
    trace(1, "no FPGA stream found\n");
    return -1;
}

void* GetStreamPort(int type) {
    RcvBoardState* state = Source_GetRcvState();
    if (!state || !state->streams) return nullptr;
    for (int i = 0; i < kHalStreams; ++i) {
        Stream* s = &state->streams[i];
        if (s->state == 1 && s->type == type) return s->object;
    }
    return nullptr;
}

void FPGA_IntOpen(FpgaObject* o) {
    if (!o) return;
    // Connects again although Open_FPGA already did, because FPGA_IntClose disconnects; this lets
    // the lines be reopened on the same object.
    vxbGpioIntConnect(o->masterLine, vxbFPGAIsr, o);
    vxbGpioIntEnable(o->masterLine, vxbFPGAIsr, o);
    if (singleAntenna()) return;
    vxbGpioIntConnect(o->slaveLine, vxbFPGAIsr_S, o);
    vxbGpioIntEnable(o->slaveLine, vxbFPGAIsr_S, o);
}

void FPGA_IntEnable(FpgaObject* o) {
    if (!o) return;
    vxbGpioIntEnable(o->masterLine, vxbFPGAIsr, o);
    if (!singleAntenna()) vxbGpioIntEnable(o->slaveLine, vxbFPGAIsr_S, o);
}

void FPGA_IntClose(FpgaObject* o) {
    if (!o) return;
    vxbGpioIntDisable(o->masterLine, vxbFPGAIsr, o);
    vxbGpioIntDisconnect(o->masterLine, vxbFPGAIsr, o);
    // The slave line is closed in either antenna mode, because Open_FPGA connects it without
    // asking for the mode. Disabling comes first so that no interrupt finds the line without its
    // routine.
    vxbGpioIntDisable(o->slaveLine, vxbFPGAIsr_S, o);
    vxbGpioIntDisconnect(o->slaveLine, vxbFPGAIsr_S, o);
}

// The tick is stored before the give: a task woken by the give never reads the
// previous interrupt's tick.
void vxbFPGAIsr(void* object) {
    FpgaObject* o = static_cast<FpgaObject*>(object);
    // The line is level-triggered, so it would interrupt again on return while the level is still
    // high.
    vxbGpioIntDisable(o->masterLine, vxbFPGAIsr, o);
    o->masterTick.store(static_cast<uint64_t>(tickgetus()), std::memory_order_release);
    semGive(o->masterSem);
}

void vxbFPGAIsr_S(void* object) {
    FpgaObject* o = static_cast<FpgaObject*>(object);
    vxbGpioIntDisable(o->slaveLine, vxbFPGAIsr_S, o);
    o->slaveTick.store(static_cast<uint64_t>(tickgetus()), std::memory_order_release);
    semGive(o->slaveSem);
}

NavData* FPGA_RawNav(void* object, int which) {
    FpgaObject* o = static_cast<FpgaObject*>(object);
    const RawDecoderOps* r = g_raw.load(std::memory_order_acquire);
    if (!o || !r || !r->nav || (which != 0 && which != 1)) return nullptr;
    void* raw = which == 0 ? o->masterRaw : o->slaveRaw;
    return raw ? r->nav(raw) : nullptr;
}

void FPGA_RawLock(FpgaObject* object) {
    if (object && object->rawLock && semTake(object->rawLock, WAIT_FOREVER) != OK)
        consolePerror("semTake fail");
}

bool FPGA_RawTryLock(FpgaObject* object) {
    // NO_WAIT makes the take fail at once when another task holds the lock. False also covers a
    // null object or a lock that was not made; after false the caller must not call
    // FPGA_RawUnlock.
    return object && object->rawLock && semTake(object->rawLock, NO_WAIT) == OK;
}

void FPGA_RawUnlock(FpgaObject* object) {
    if (object && object->rawLock && semGive(object->rawLock) != OK) consolePerror("semGive fail");
}

const StreamTypeOps* FPGA_StreamOps() {
    static const StreamTypeOps ops{
        .open = StrOpen,
        .close = StrClose,
        .read = StrRead,
        .write = StrWrite,
        .state = StrState,
    };
    return &ops;
}
