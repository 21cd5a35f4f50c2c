/*
 * Routes calls on the board's peripherals through one registered table of function pointers. The
 * table pointer is the only state kept; handles and descriptors pass through without being
 * tracked. Each forwarded call loads the pointer once, so it works on a single table even if
 * another is registered meanwhile, while the next call may already reach the new one.
 */
#include "platform/periph.h"

#include <cerrno>

#include <atomic>

#include "platform/unplugged.h"

namespace {
// The release store pairs with the acquire load in ops(), so a thread that sees the pointer also
// sees the members filled in before registration.
std::atomic<const PeriphOps*> g_ops{nullptr};

// Reports at each call made without a table, not just the first. A table that merely lacks a
// member gives the fallback with no report.
const PeriphOps* ops() {
    const PeriphOps* o = g_ops.load(std::memory_order_acquire);
    if (!o) platformReportUnplugged(BoardInterface::Periph);
    return o;
}
}  // namespace

// Calls member m of the table with the arguments, or gives fallback.
#define PERIPH_CALL(m, fallback, ...)     \
    do {                                  \
        const PeriphOps* o = ops();       \
        if (!o || !o->m) return fallback; \
        return o->m(__VA_ARGS__);         \
    } while (0)

// Keeps the pointer, not a copy. Calls that have already loaded the old table still finish on it
// after a swap.
void periphRegister(const PeriphOps* table) {
    g_ops.store(table, std::memory_order_release);
}

int adcOpen(const char* name) {
    if (!name) return -1;
    PERIPH_CALL(adcOpen, -1, name);
}
int adcIoctl(int fd, int request, long argument) {
    PERIPH_CALL(adcIoctl, -1, fd, request, argument);
}
int adcRead(int fd, void* buffer, size_t length) {
    // A null buffer passes only with length 0, so an empty read still reaches the board.
    if (!buffer && length) return -1;
    PERIPH_CALL(adcRead, -1, fd, buffer, length);
}
int adcClose(int fd) {
    PERIPH_CALL(adcClose, -1, fd);
}

I2cController* i2cAcquire(int unit) {
    PERIPH_CALL(i2cAcquire, nullptr, unit);
}
void i2cRelease(I2cController* c) {
    // PERIPH_CALL must return a value, so void functions test by hand. The table is looked up
    // before c is tested, so a missing board is reported even for a null handle.
    const PeriphOps* o = ops();
    if (o && o->i2cRelease && c) o->i2cRelease(c);
}
int i2cLock(I2cController* c) {
    if (!c) return -1;
    PERIPH_CALL(i2cLock, -1, c);
}
int i2cUnlock(I2cController* c) {
    if (!c) return -1;
    PERIPH_CALL(i2cUnlock, -1, c);
}
int i2cStart(I2cController* c) {
    if (!c) return -1;
    PERIPH_CALL(i2cStart, -1, c);
}
int i2cStop(I2cController* c) {
    if (!c) return -1;
    PERIPH_CALL(i2cStop, -1, c);
}
int i2cWriteByte(I2cController* c, uint8_t value) {
    if (!c) return -1;
    PERIPH_CALL(i2cWriteByte, -1, c, value);
}
int i2cReadByte(I2cController* c, uint8_t* value, int last) {
    if (!c || !value) return -1;
    PERIPH_CALL(i2cReadByte, -1, c, value, last);
}

PinMuxDevice* pinMuxAcquire(const char* name, int unit) {
    if (!name) return nullptr;
    PERIPH_CALL(pinMuxAcquire, nullptr, name, unit);
}
void pinMuxRelease(PinMuxDevice* d) {
    const PeriphOps* o = ops();
    if (o && o->pinMuxRelease && d) o->pinMuxRelease(d);
}
int vxbPinMuxEnableById(PinMuxDevice* d, int id) {
    if (!d) return -1;
    PERIPH_CALL(pinMuxEnable, -1, d, id);
}

int memMap(uint64_t physical, uint32_t size, uintptr_t* virt) {
    // The mapping calls fail with positive error numbers, so test for nonzero, not for a negative
    // result.
    if (!virt) return EINVAL;
    PERIPH_CALL(memMap, ENODEV, physical, size, virt);
}
int memUnmap(uintptr_t virt, uint32_t size) {
    PERIPH_CALL(memUnmap, ENODEV, virt, size);
}
uint32_t memRead32(uintptr_t address) {
    // A register may also hold 0, so this result alone does not reveal a missing board.
    PERIPH_CALL(memRead32, 0u, address);
}
void memWrite32(uintptr_t address, uint32_t value) {
    const PeriphOps* o = ops();
    if (o && o->memWrite32) o->memWrite32(address, value);
}

int sdDevicePresent(const char* name, int unit) {
    if (!name) return 0;
    PERIPH_CALL(sdDevicePresent, 0, name, unit);
}
int sdOpen(const char* path) {
    if (!path) return -1;
    PERIPH_CALL(sdOpen, -1, path);
}
int sdClose(int fd) {
    PERIPH_CALL(sdClose, -1, fd);
}
int sdIoctl(int fd, int request, void* argument) {
    // Null is refused for every request, before the board sees the request number.
    if (!argument) return -1;
    PERIPH_CALL(sdIoctl, -1, fd, request, argument);
}
int sdVolumeExists(const char* path) {
    if (!path) return 0;
    PERIPH_CALL(sdVolumeExists, 0, path);
}
int sdPartitionClean(const char* path) {
    if (!path) return EINVAL;
    PERIPH_CALL(sdPartitionClean, ENODEV, path);
}
int sdPartitionCreate(const char* path, int count) {
    if (!path) return EINVAL;
    PERIPH_CALL(sdPartitionCreate, ENODEV, path, count);
}
int sdFormat(const char* path) {
    if (!path) return EINVAL;
    PERIPH_CALL(sdFormat, ENODEV, path);
}
