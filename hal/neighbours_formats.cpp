/*
 * Allocates and frees the private buffers of two raw formats, reached through operation tables
 * registered under the numbers 12 and 14. Each init hangs its record on rcvdata only once both
 * buffers exist, and the matching free clears that pointer, so a second free does nothing. The
 * format number must stay the same from init to free, because both test it.
 */
#include "hal/neighbours_formats.h"

#include <cstdlib>
#include <cstring>

#include "rcv/raw_state.h"

namespace {

constexpr size_t kRt17MessageBytes = 8192;
constexpr size_t kRt17PacketBytes = 261;
constexpr size_t kCmrBufferBytes = 4096;

// Releases a buffer after clearing it.
void Drop(unsigned char*& p, size_t n) {
    // Only the clearing needs the null test, since free accepts null.
    if (p) std::memset(p, 0, n);
    std::free(p);
    p = nullptr;
}

// Registration passes the addresses of these tables, so they have static storage and outlive the
// call.
const RawFormatOps kRt17Ops{.init = init_rt17, .free = free_rt17};
const RawFormatOps kCmrOps{.init = init_cmr, .free = free_cmr};

}  // namespace

int init_rt17(RawState* raw) {
    if (!raw || raw->format != 12) return 0;
    auto* r = static_cast<Rt17Record*>(std::calloc(1, sizeof(Rt17Record)));
    if (!r) return 0;
    r->messageBuffer = static_cast<unsigned char*>(std::calloc(1, kRt17MessageBytes));
    r->packetBuffer = static_cast<unsigned char*>(std::calloc(1, kRt17PacketBytes));
    // One or both allocations may have failed. Because free ignores null, this one branch undoes
    // each combination, and rcvdata is left untouched.
    if (!r->messageBuffer || !r->packetBuffer) {
        std::free(r->messageBuffer);
        std::free(r->packetBuffer);
        std::free(r);
        return 0;
    }
    raw->rcvdata = r;
    return 1;
}

void free_rt17(RawState* raw) {
    if (!raw || raw->format != 12 || !raw->rcvdata) return;
    auto* r = static_cast<Rt17Record*>(raw->rcvdata);
    // The buffers go before the record, because their pointers live in it.
    Drop(r->messageBuffer, kRt17MessageBytes);
    Drop(r->packetBuffer, kRt17PacketBytes);
    std::free(r);
    raw->rcvdata = nullptr;
}

int init_cmr(RawState* raw) {
    if (!raw || raw->format != 14) return 0;
    auto* r = static_cast<CmrRecord*>(std::calloc(1, sizeof(CmrRecord)));
    if (!r) return 0;
    r->buffer = static_cast<unsigned char*>(std::calloc(1, kCmrBufferBytes));
    r->baseBuffer = static_cast<unsigned char*>(std::calloc(1, kCmrBufferBytes));
    if (!r->buffer || !r->baseBuffer) {
        std::free(r->buffer);
        std::free(r->baseBuffer);
        std::free(r);
        return 0;
    }
    raw->rcvdata = r;
    return 1;
}

void free_cmr(RawState* raw) {
    if (!raw || raw->format != 14 || !raw->rcvdata) return;
    auto* r = static_cast<CmrRecord*>(raw->rcvdata);
    Drop(r->buffer, kCmrBufferBytes);
    Drop(r->baseBuffer, kCmrBufferBytes);
    std::free(r);
    raw->rcvdata = nullptr;
}

void Formats_Register() {
    Raw_RegisterFormat(12, &kRt17Ops);
    Raw_RegisterFormat(14, &kCmrOps);
}
