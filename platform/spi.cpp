/*
 * Forwards SPI transfers to the board's plugged-in table, held in one atomic pointer. The release
 * store and acquire load mean that a table filled before spiRegisterBus is seen complete by a
 * thread that picks it up. Bad arguments, a missing table or a missing entry give -1 before the
 * board is called.
 */
#include "platform/spi.h"

#include <atomic>

#include "platform/unplugged.h"

namespace {
std::atomic<const SpiBusOps*> g_bus{nullptr};

const SpiBusOps* Bus() {
    const SpiBusOps* b = g_bus.load(std::memory_order_acquire);
    if (!b) platformReportUnplugged(BoardInterface::Spi);
    return b;
}

bool validDevice(int device) {
    return device >= 0 && device < SPI_DEVICE_NUM;
}
}  // namespace

void spiRegisterBus(const SpiBusOps* ops) {
    g_bus.store(ops, std::memory_order_release);
}

int spiRead(int device, uint64_t address, void* buffer, uint32_t length) {
    const SpiBusOps* b = Bus();
    // A null buffer is accepted when length is 0, so an empty transfer still reaches the board.
    if (!b || !b->read || !validDevice(device) || (!buffer && length)) return -1;
    return b->read(device, address, buffer, length);
}

int spiWrite(int device, uint64_t address, const void* buffer, uint32_t length) {
    const SpiBusOps* b = Bus();
    if (!b || !b->write || !validDevice(device) || (!buffer && length)) return -1;
    return b->write(device, address, buffer, length);
}

int spiErase(int device, uint64_t address, uint32_t length) {
    const SpiBusOps* b = Bus();
    if (!b || !b->erase || !validDevice(device)) return -1;
    return b->erase(device, address, length);
}
