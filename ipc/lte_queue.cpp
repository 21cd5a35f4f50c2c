/*
 * Packs modem configuration requests into 16-byte messages, moves them through a POSIX message
 * queue, and keeps the modem's status word in settings owned elsewhere. The calls share two
 * atomics, the queue descriptor and the registered settings getter. The queue must be open before
 * sending or receiving, and Init_CFG also needs the getter registered. The status calls use the
 * settings alone and work without a queue.
 */
#include "ipc/lte_queue.h"
#include "platform/os.h"

#include <mqueue.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "ipc/ipc_queue.h"
#include "platform/settings.h"

namespace {

constexpr const char* kEc20Name = "/mqEC20";
constexpr long kEc20MaxMsg = 10;
constexpr long kEc20MsgSize = 16;

std::atomic<int> g_ec20{-1};

// Shifting instead of copying memory fixes the byte order on any host: 0x12345678 becomes 78 56 34
// 12.
void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

void Ec20_PackRequest(const Ec20Request& request, uint8_t out[EC20_REQUEST_SIZE]) {
    putLe32(out, static_cast<uint32_t>(request.type));
    putLe32(out + 4, static_cast<uint32_t>(request.value));
    std::memcpy(out + 8, request.address, 4);
    putLe16(out + 12, request.port);
    putLe16(out + 14, 0);
}

int KXIPC_EC20_Init_MSGQ(int create) {
    return kxipcOpenQueue(kEc20Name, kEc20MaxMsg, create, g_ec20);
}

int KXIPC_EC20_DeInit_MSGQ() {
    mq_unlink(platformIpcName(kEc20Name).c_str());
    // The exchange hands the descriptor to one caller only, so two concurrent calls cannot both
    // close it.
    int q = g_ec20.exchange(-1);
    if (q >= 0) mq_close(q);
    return 0;
}

int KXIPC_EC20_MSGQ_SEND(const void* request, int length) {
    int q = g_ec20.load();
    if (q < 0 || !request || length < 0) return -1;
    // Every message has priority 1, so the queue delivers them in the order sent.
    if (mq_send(q, static_cast<const char*>(request), static_cast<size_t>(length), 1) != 0) {
        consolePerror("mq_send error");
        return -1;
    }
    return 0;
}

int KXIPC_EC20_MSGQ_RECEIVE(void* buffer, int size) {
    int q = g_ec20.load();
    if (q < 0 || !buffer || size <= 0) return -1;
    // mq_receive fails if its buffer is smaller than the queue's message size, so the message
    // lands here first. A caller with size 8 gets the first 8 bytes; the rest is lost, as the
    // message has already left the queue.
    char msg[kEc20MsgSize];
    ssize_t n = mq_receive(q, msg, sizeof msg, nullptr);
    if (n < 0) return -1;
    int kept = static_cast<int>(std::min<ssize_t>(n, size));
    std::memcpy(buffer, msg, static_cast<size_t>(kept));
    return kept;
}

namespace {
std::atomic<LteSettings* (*)()> g_settings{nullptr};

LteSettings* Settings() {
    LteSettings* (*get)() = g_settings.load(std::memory_order_acquire);
    return get ? get() : nullptr;
}
}  // namespace

void KXIPC_EC20_RegisterSettings(LteSettings* (*settings)()) {
    g_settings.store(settings, std::memory_order_release);
}

int KXIPC_EC20_Init_CFG() {
    LteSettings* hal = Settings();
    if (!hal || g_ec20.load() < 0) return -1;
    uint8_t wire[EC20_REQUEST_SIZE];
    Ec20Request com{EC20_COMCONFIG, hal->ec20PortId, {0, 0, 0, 0}, 0};
    Ec20_PackRequest(com, wire);
    // mq_send copies the bytes, so wire can be reused below. If the second send fails, the first
    // request stays queued.
    if (KXIPC_EC20_MSGQ_SEND(wire, EC20_REQUEST_SIZE) != 0) return -1;
    Ec20Request tcp{EC20_TCPCONFIG, hal->ec20PortId, {}, hal->ec20ServerPort};
    std::memcpy(tcp.address, hal->ec20ServerAddr, 4);
    Ec20_PackRequest(tcp, wire);
    return KXIPC_EC20_MSGQ_SEND(wire, EC20_REQUEST_SIZE) != 0 ? -1 : 0;
}

int KXIPC_EC20_STAT_SET(uint32_t status) {
    LteSettings* hal = Settings();
    if (!hal) return -1;
    std::atomic_ref<uint32_t>(hal->ec20Status).store(status);
    return 0;
}

uint32_t KXIPC_EC20_STAT_GET(char* text) {
    LteSettings* hal = Settings();
    uint32_t status = hal ? std::atomic_ref<uint32_t>(hal->ec20Status).load() : 0;
    if (text) {
        auto ok = [&](uint32_t bit) { return (status & bit) ? "OK" : "ERR"; };
        // The upper half is read as signed: 0xFFFB0013 prints -5 dB, with reset, COM and TCP "OK".
        std::snprintf(text, EC20_STAT_TEXT_SIZE,
                      "Reset stat   : %s\nCOM   connect: %s\nTCP   connect: %s\nGPRS  stat   : %s\n"
                      "LTE   stat   : %s\nSNR(dB)      : %d\n",
                      ok(EC20_STAT_RESET), ok(EC20_STAT_COM), ok(EC20_STAT_TCP), ok(EC20_STAT_GPRS),
                      ok(EC20_STAT_LTE), static_cast<int>(static_cast<int16_t>(status >> 16)));
    }
    return status;
}
