// Ring buffers for the hand-over between tasks and between this module and MainApp:
//  - Rng: a byte ring on the heap (one byte always free);
//  - SrRng: the same byte ring on a caller-provided 32-byte header and data area,
//    placeable in the shared block because its data is found through an offset
//    from the block's base;
//  - PackRng: a ring of fixed-size packets on a caller-provided 32-byte header,
//    also placeable in the shared block; a push onto a full ring empties it first.
// No ring locks: every user holds the lock of the structure that contains it.
//
// The headers of SrRng and PackRng are exchanged with MainApp byte for byte.
// Their 4-byte "address of the data area" cannot hold a pointer of this 64-bit
// program, so it is always written 0; a ring that is not in the shared block
// (offset 0) keeps its data pointer in a table of this program, keyed by the
// header's address, and is usable only inside this program.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---- the shared block's base in this program ----

// Null until the shared-memory link maps the block and records where.
void* KXIPC_GetSHMAddr();
void KXIPC_SetSHMAddr(void* base);
// Base plus the offset's low 32 bits; null while no base is recorded.
void* KXIPC_GetAbsolAddr(int64_t offset);

// ---- Rng ----

struct Rng {
    int32_t writeIndex;  // where the next byte goes
    int32_t readIndex;   // the oldest byte
    int32_t dataSize;    // capacity + 1
    uint8_t* data;
};

Rng* rngCreate(int capacity);  // null on failure
void rngDelete(Rng* ring);
void rngFlush(Rng* ring);
int rngBufPut(Rng* ring, const void* src, int n);
int rngBufGet(Rng* ring, void* dst, int n);
int rngBufGetNoDel(Rng* ring, void* dst, int n);
int rngNBytes(const Rng* ring);
int rngFreeBytes(const Rng* ring);
int rngIsEmpty(const Rng* ring);
int rngIsFull(const Rng* ring);
void rngMoveRead(Rng* ring, int n);
void rngPutAhead(Rng* ring, uint8_t byte, int k);
void rngMoveAhead(Rng* ring, int n);

// ---- SrRng ----

struct SrRng {
    uint32_t unused;  // 0
    uint32_t writeIndex;
    uint32_t readIndex;
    uint32_t dataSize;   // capacity + 1
    int64_t dataOffset;  // from the shared block's base; 0 when not in the shared block
    uint32_t dataAddr;   // always 0 here (see above)
    uint32_t reserved;   // 0
};
static_assert(sizeof(SrRng) == 32 && std::is_standard_layout_v<SrRng>);
static_assert(offsetof(SrRng, writeIndex) == 4 && offsetof(SrRng, readIndex) == 8 &&
              offsetof(SrRng, dataSize) == 12 && offsetof(SrRng, dataOffset) == 16 &&
              offsetof(SrRng, dataAddr) == 24 && offsetof(SrRng, reserved) == 28);

// The data area must hold capacity + 1 bytes.  With a base the data area must lie
// after it, within 4 GiB (null otherwise).  Null for a null header or data area.
SrRng* Sr_Create(int capacity, SrRng* header, void* data, void* base);
int Sr_BufPut(SrRng* ring, const void* src, int n);
int Sr_BufGet(SrRng* ring, void* dst, int n);
int Sr_BufGetNoDel(SrRng* ring, void* dst, int n);
int Sr_NBytes(const SrRng* ring);
int Sr_FreeBytes(const SrRng* ring);
int Sr_IsEmpty(const SrRng* ring);
int Sr_IsFull(const SrRng* ring);
void Sr_MoveRead(SrRng* ring, int n);
void Sr_Flush(SrRng* ring);

// ---- PackRng ----

struct PackRng {
    int32_t writeIndex;  // slot for the next packet
    int32_t readIndex;   // slot of the oldest packet
    int32_t slotCount;
    int32_t slotSize;
    int64_t dataOffset;  // from the shared block's base; 0 when not in the shared block
    uint32_t dataAddr;   // always 0 here (see above)
    uint32_t reserved;   // 0
};
static_assert(sizeof(PackRng) == 32 && std::is_standard_layout_v<PackRng>);
static_assert(offsetof(PackRng, readIndex) == 4 && offsetof(PackRng, slotCount) == 8 &&
              offsetof(PackRng, slotSize) == 12 && offsetof(PackRng, dataOffset) == 16 &&
              offsetof(PackRng, dataAddr) == 24 && offsetof(PackRng, reserved) == 28);
static_assert(std::endian::native == std::endian::little, "ring headers are little-endian");

// The data area must hold slotCount x slotSize bytes.  Null for a null header or
// data area, fewer than 2 slots, a slot size below 1, or (with a base) a data area
// not after the base within 4 GiB.
PackRng* PackRng_Create(int slotCount, PackRng* header, void* data, int slotSize, void* base);
int PackRng_Push(PackRng* ring, const void* packet, int size);  // 1, or -1 for another size
void* PackRng_Pop(PackRng* ring);                               // the oldest packet, removed
int PackRng_Pop_Copy(PackRng* ring, void* dst, int dstSize);    // 1 copied and removed, else 0
int PackRng_Pop_NoDel(PackRng* ring, void* dst, int dstSize, int k);
int PackRng_NPack(const PackRng* ring);
int PackRng_FreePack(const PackRng* ring);
int PackRng_IsEmpty(const PackRng* ring);
int PackRng_IsFull(const PackRng* ring);
void PackRng_Flush(PackRng* ring);

// ---- byte copies ----

void bbcopy(const void* src, void* dst, int n);
void bread(const void* src, void* dst, int n);
void bwrite(void* dst, const void* src, int n);
void bwriteLong(uint32_t* dst, const uint8_t* src, int n);  // each byte into one 32-bit word
void breadLong(const uint32_t* src, uint8_t* dst, int n);   // the low byte of each word
