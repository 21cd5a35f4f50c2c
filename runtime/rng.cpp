/*
 * Implements three rings on one index scheme: equal indices mean empty, and one byte or slot stays
 * free so that a full ring cannot look empty. Rng and SrRng share bytePut and byteGet, which work
 * on a copy of the moving index that the caller then stores back, or drops when it only peeks.
 * SrRng and PackRng find their data on each access through resolve, either from the shared block's
 * base or from a table inside this process. Headers are checked before data is touched, since a
 * bad index would lead outside the data area.
 */
#include "runtime/rng.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>

#include "runtime/trace.h"

namespace {

std::atomic<void*> g_shmBase{nullptr};

// Data areas of rings that are not in the shared block, keyed by header address.
struct LocalData {
    // Lookups share the lock; an insertion takes it alone, because it may rehash the map.
    std::shared_mutex m;
    std::unordered_map<const void*, uint8_t*> map;
};

// Created on first use, so a ring may be set up while other static objects are still being
// constructed.
LocalData& localData() {
    static LocalData* d = new LocalData;  // lives for the whole process
    return *d;
}

void rememberLocal(const void* header, uint8_t* data) {
    LocalData& d = localData();
    std::unique_lock lk(d.m);
    // Creating a ring again on the same header replaces its earlier data area.
    d.map[header] = data;
}

uint8_t* lookupLocal(const void* header) {
    LocalData& d = localData();
    std::shared_lock lk(d.m);
    auto it = d.map.find(header);
    return it == d.map.end() ? nullptr : it->second;
}

// Offset 0 can serve as the mark for a process-local ring because offsetFromBase rejects data
// lying at the base itself. The result is null when no base is recorded or the header is not in
// the table, and callers must test for it.
uint8_t* resolve(const void* header, int64_t offset) {
    if (offset != 0) return static_cast<uint8_t*>(KXIPC_GetAbsolAddr(offset));
    return lookupLocal(header);
}

// Offset of a data area from the base, or -1 when the area is not after the base
// within the 32 bits the other program resolves.
int64_t offsetFromBase(const void* data, const void* base) {
    uintptr_t d = reinterpret_cast<uintptr_t>(data);
    uintptr_t b = reinterpret_cast<uintptr_t>(base);
    if (d <= b || d - b > UINT32_MAX) return -1;
    return static_cast<int64_t>(d - b);
}

// ---- the byte-ring core shared by Rng and SrRng ----
// w, r: write and read indices; S: data size.  Indices must be below S.

uint32_t bytePut(uint8_t* data, uint32_t S, uint32_t& w, uint32_t r, const uint8_t* src, uint32_t n) {
    // Free space is one run between the indices. The copy stops one byte short of r, since w
    // reaching r would mean empty.
    if (r > w) {
        uint32_t c = std::min(n, r - w - 1);
        bbcopy(src, data + w, static_cast<int>(c));
        w += c;
        return c;
    }
    // With the oldest byte at index 0, the last byte of the area must stay free: filling it would
    // wrap w to 0, onto r.
    if (r == 0) {
        uint32_t c = std::min(n, S - w - 1);
        bbcopy(src, data + w, static_cast<int>(c));
        w += c;
        return c;
    }
    // Free space may wrap. With S = 8, w = 6, r = 3 and n = 5, two bytes go to 6 and 7, then
    // min(3, 2) = 2 go to 0 and 1; w becomes 2, 4 is returned, and index 2 stays free.
    uint32_t first = std::min(n, S - w);
    bbcopy(src, data + w, static_cast<int>(first));
    if (w + first < S) {
        w += first;
        return first;
    }
    uint32_t second = std::min(n - first, r - 1);
    bbcopy(src + first, data, static_cast<int>(second));
    w = second;
    return first + second;
}

uint32_t byteGet(const uint8_t* data, uint32_t S, uint32_t w, uint32_t& r, uint8_t* dst, uint32_t n) {
    // The held bytes are one run here; equal indices give a count of 0.
    if (w >= r) {
        uint32_t c = std::min(n, w - r);
        bbcopy(data + r, dst, static_cast<int>(c));
        r += c;
        return c;
    }
    // The held bytes wrap. With S = 8, r = 6, w = 2 and n = 5, two bytes come from 6 and 7 and two
    // from 0 and 1; r becomes 2, which equals w, and 4 is returned.
    uint32_t first = std::min(n, S - r);
    bbcopy(data + r, dst, static_cast<int>(first));
    if (r + first < S) {
        r += first;
        return first;
    }
    uint32_t second = std::min(n - first, w);
    bbcopy(data, dst + first, static_cast<int>(second));
    r = second;
    return first + second;
}

// Needs both indices below S. For w = 2, r = 6 and S = 8 the count is 2 + 8 - 6 = 4.
uint32_t held(uint32_t w, uint32_t r, uint32_t S) {
    return w >= r ? w - r : w + S - r;
}

// ---- validity of headers, which may come from the other program ----

bool rngOk(const Rng* g) {
    return g && g->data && g->dataSize >= 1 && g->writeIndex >= 0 && g->writeIndex < g->dataSize &&
           g->readIndex >= 0 && g->readIndex < g->dataSize;
}

// The upper limit on dataSize keeps byte counts within the int results and the 32-bit index sums
// from wrapping. The data pointer is not part of the header, so callers check it separately after
// resolve.
bool srOk(const SrRng* g) {
    return g && g->dataSize >= 1 && g->dataSize <= INT32_MAX && g->writeIndex < g->dataSize &&
           g->readIndex < g->dataSize;
}

// Two slots are the least that can hold a packet, as one is kept free.
bool packOk(const PackRng* g) {
    return g && g->slotCount >= 2 && g->slotSize >= 1 && g->writeIndex >= 0 && g->writeIndex < g->slotCount &&
           g->readIndex >= 0 && g->readIndex < g->slotCount;
}

uint8_t* packData(const PackRng* g) {
    return resolve(g, g->dataOffset);
}

uint8_t* packSlot(uint8_t* data, const PackRng* g, int slot) {
    return data + static_cast<size_t>(slot) * static_cast<size_t>(g->slotSize);
}

}  // namespace

// ---- shared block base ----

void* KXIPC_GetSHMAddr() {
    return g_shmBase.load(std::memory_order_acquire);
}

void KXIPC_SetSHMAddr(void* base) {
    // The release store pairs with the acquire load in KXIPC_GetSHMAddr: a task that sees the base
    // also sees what was written before it was recorded.
    g_shmBase.store(base, std::memory_order_release);
}

void* KXIPC_GetAbsolAddr(int64_t offset) {
    uint8_t* base = static_cast<uint8_t*>(KXIPC_GetSHMAddr());
    if (!base) return nullptr;
    return base + static_cast<uint32_t>(offset);
}

// ---- Rng ----

Rng* rngCreate(int capacity) {
    // INT32_MAX is refused because the spare byte would overflow the size. Capacity 0 is allowed
    // and gives a ring that is empty and full at once.
    if (capacity < 0 || capacity >= INT32_MAX) return nullptr;
    Rng* g = new (std::nothrow) Rng{0, 0, capacity + 1, nullptr};
    if (!g) return nullptr;
    g->data = new (std::nothrow) uint8_t[static_cast<size_t>(capacity) + 1];
    if (!g->data) {
        delete g;
        return nullptr;
    }
    return g;
}

void rngDelete(Rng* ring) {
    if (!ring) return;
    delete[] ring->data;
    delete ring;
}

// Only the indices go back to 0; the old bytes stay in the data area but can no longer be read.
void rngFlush(Rng* ring) {
    if (!ring) return;
    ring->writeIndex = 0;
    ring->readIndex = 0;
}

int rngBufPut(Rng* ring, const void* src, int n) {
    if (!rngOk(ring) || !src || n <= 0) return 0;
    uint32_t w = static_cast<uint32_t>(ring->writeIndex);
    uint32_t c =
        bytePut(ring->data, static_cast<uint32_t>(ring->dataSize), w, static_cast<uint32_t>(ring->readIndex),
                static_cast<const uint8_t*>(src), static_cast<uint32_t>(n));
    ring->writeIndex = static_cast<int32_t>(w);
    return static_cast<int>(c);
}

int rngBufGet(Rng* ring, void* dst, int n) {
    if (!rngOk(ring) || !dst || n <= 0) return 0;
    uint32_t r = static_cast<uint32_t>(ring->readIndex);
    uint32_t c =
        byteGet(ring->data, static_cast<uint32_t>(ring->dataSize), static_cast<uint32_t>(ring->writeIndex), r,
                static_cast<uint8_t*>(dst), static_cast<uint32_t>(n));
    ring->readIndex = static_cast<int32_t>(r);
    return static_cast<int>(c);
}

// Peeks: byteGet advances only the local r, so the next read returns the same bytes again.
int rngBufGetNoDel(Rng* ring, void* dst, int n) {
    if (!rngOk(ring) || !dst || n <= 0) return 0;
    uint32_t r = static_cast<uint32_t>(ring->readIndex);
    return static_cast<int>(byteGet(ring->data, static_cast<uint32_t>(ring->dataSize),
                                    static_cast<uint32_t>(ring->writeIndex), r, static_cast<uint8_t*>(dst),
                                    static_cast<uint32_t>(n)));
}

int rngNBytes(const Rng* ring) {
    if (!rngOk(ring)) return 0;
    return static_cast<int>(held(static_cast<uint32_t>(ring->writeIndex),
                                 static_cast<uint32_t>(ring->readIndex),
                                 static_cast<uint32_t>(ring->dataSize)));
}

// A ring that fails rngOk reports 0 both here and in rngNBytes, so it offers neither data nor
// room.
int rngFreeBytes(const Rng* ring) {
    if (!rngOk(ring)) return 0;
    return ring->dataSize - 1 - rngNBytes(ring);
}

int rngIsEmpty(const Rng* ring) {
    return ring && ring->writeIndex == ring->readIndex ? 1 : 0;
}

int rngIsFull(const Rng* ring) {
    if (!ring) return 0;
    // Full means w is just behind r. With dataSize 8, w = 2 and r = 3 give 0, while w = 7 and r =
    // 0 give 8, the case where the gap spans the wrap.
    int d = ring->writeIndex - ring->readIndex + 1;
    return d == 0 || d == ring->dataSize ? 1 : 0;
}

void rngMoveRead(Rng* ring, int n) {
    if (!rngOk(ring) || n <= 0) return;
    n = std::min(n, rngNBytes(ring));
    int r = ring->readIndex + n;
    // Both terms are below dataSize, so one subtraction is enough: with dataSize 8, index 6 moved
    // by 4 gives 10, then 2.
    if (r >= ring->dataSize) r -= ring->dataSize;
    ring->readIndex = r;
}

// Writes a byte k places past the write index without making it readable; rngMoveAhead publishes
// it afterwards. Only the ring size bounds k here, so the caller keeps k below rngFreeBytes to
// leave unread bytes alone.
void rngPutAhead(Rng* ring, uint8_t byte, int k) {
    if (!rngOk(ring) || k < 0 || k >= ring->dataSize) return;
    int p = ring->writeIndex + k;
    if (p >= ring->dataSize) p -= ring->dataSize;
    ring->data[p] = byte;
}

void rngMoveAhead(Rng* ring, int n) {
    if (!rngOk(ring) || n <= 0) return;
    // Limited to the free space, so the write index cannot pass the oldest unread byte.
    n = std::min(n, rngFreeBytes(ring));
    int w = ring->writeIndex + n;
    if (w >= ring->dataSize) w -= ring->dataSize;
    ring->writeIndex = w;
}

// ---- SrRng ----

SrRng* Sr_Create(int capacity, SrRng* header, void* data, void* base) {
    if (!header || !data || capacity < 0 || capacity >= INT32_MAX) return nullptr;
    int64_t offset = 0;
    if (base) {
        offset = offsetFromBase(data, base);
        if (offset < 0) return nullptr;
    }
    header->unused = 0;
    header->writeIndex = 0;
    header->readIndex = 0;
    header->dataSize = static_cast<uint32_t>(capacity) + 1;
    header->dataOffset = offset;
    header->dataAddr = 0;
    header->reserved = 0;
    if (offset == 0) rememberLocal(header, static_cast<uint8_t*>(data));
    return header;
}

int Sr_BufPut(SrRng* ring, const void* src, int n) {
    if (!srOk(ring) || !src || n <= 0) return 0;
    uint8_t* data = resolve(ring, ring->dataOffset);
    if (!data) return 0;
    uint32_t w = ring->writeIndex;
    uint32_t c = bytePut(data, ring->dataSize, w, ring->readIndex, static_cast<const uint8_t*>(src),
                         static_cast<uint32_t>(n));
    ring->writeIndex = w;
    return static_cast<int>(c);
}

int Sr_BufGet(SrRng* ring, void* dst, int n) {
    if (!srOk(ring) || !dst || n <= 0) return 0;
    uint8_t* data = resolve(ring, ring->dataOffset);
    if (!data) return 0;
    uint32_t r = ring->readIndex;
    uint32_t c = byteGet(data, ring->dataSize, ring->writeIndex, r, static_cast<uint8_t*>(dst),
                         static_cast<uint32_t>(n));
    ring->readIndex = r;
    return static_cast<int>(c);
}

int Sr_BufGetNoDel(SrRng* ring, void* dst, int n) {
    if (!srOk(ring) || !dst || n <= 0) return 0;
    uint8_t* data = resolve(ring, ring->dataOffset);
    if (!data) return 0;
    uint32_t r = ring->readIndex;
    return static_cast<int>(byteGet(data, ring->dataSize, ring->writeIndex, r, static_cast<uint8_t*>(dst),
                                    static_cast<uint32_t>(n)));
}

int Sr_NBytes(const SrRng* ring) {
    if (!srOk(ring)) return 0;
    return static_cast<int>(held(ring->writeIndex, ring->readIndex, ring->dataSize));
}

int Sr_FreeBytes(const SrRng* ring) {
    if (!srOk(ring)) return 0;
    return static_cast<int>(ring->dataSize - 1) - Sr_NBytes(ring);
}

int Sr_IsEmpty(const SrRng* ring) {
    return ring && ring->writeIndex == ring->readIndex ? 1 : 0;
}

int Sr_IsFull(const SrRng* ring) {
    if (!ring) return 0;
    // Unsigned wrap-around is intended: w = 2 and r = 3 give 0xFFFFFFFF + 1 = 0, which means full.
    uint32_t d = ring->writeIndex - ring->readIndex + 1u;
    return d == 0 || d == ring->dataSize ? 1 : 0;
}

void Sr_MoveRead(SrRng* ring, int n) {
    if (!srOk(ring) || n <= 0) return;
    uint32_t m = std::min(static_cast<uint32_t>(n), static_cast<uint32_t>(Sr_NBytes(ring)));
    uint32_t r = ring->readIndex + m;
    if (r >= ring->dataSize) r -= ring->dataSize;
    ring->readIndex = r;
}

void Sr_Flush(SrRng* ring) {
    if (!ring) return;
    ring->writeIndex = 0;
    ring->readIndex = 0;
}

// ---- PackRng ----

PackRng* PackRng_Create(int slotCount, PackRng* header, void* data, int slotSize, void* base) {
    if (!header || !data || slotCount < 2 || slotSize < 1) return nullptr;
    int64_t offset = 0;
    if (base) {
        offset = offsetFromBase(data, base);
        if (offset < 0) return nullptr;
    }
    header->writeIndex = 0;
    header->readIndex = 0;
    header->slotCount = slotCount;
    header->slotSize = slotSize;
    header->dataOffset = offset;
    header->dataAddr = 0;
    header->reserved = 0;
    if (offset == 0) rememberLocal(header, static_cast<uint8_t*>(data));
    return header;
}

// The size must equal the slot size exactly; shorter packets are refused, not padded.
int PackRng_Push(PackRng* ring, const void* packet, int size) {
    if (!packOk(ring) || !packet || size != ring->slotSize) return -1;
    uint8_t* data = packData(ring);
    if (!data) return -1;
    if (PackRng_IsFull(ring)) {
        // The INS-result queue (50 slots) is searched in place and never popped: it
        // rewinds every 49 pushes, silently.
        if (ring->slotCount != 50) {
            OruLog(1, "PackRng %d bytes rewind from %2d to %2d", ring->slotSize, ring->writeIndex,
                   ring->readIndex);
        }
        // Drops all the held packets at once, not just the oldest. The new packet then lands in
        // the slot at readIndex and is the only one held: a full ring of 8 slots goes from 7
        // packets to 1.
        ring->writeIndex = ring->readIndex;
    }
    std::memcpy(packSlot(data, ring, ring->writeIndex), packet, static_cast<size_t>(size));
    ring->writeIndex = (ring->writeIndex + 1) % ring->slotCount;
    return 1;
}

// Returns a pointer into the ring's own data area, not a copy. The slot already counts as free, so
// the caller must finish with the packet before later pushes reuse it; PackRng_Pop_Copy avoids
// that tie.
void* PackRng_Pop(PackRng* ring) {
    if (!packOk(ring) || ring->writeIndex == ring->readIndex) return nullptr;
    uint8_t* data = packData(ring);
    if (!data) return nullptr;
    uint8_t* p = packSlot(data, ring, ring->readIndex);
    ring->readIndex = (ring->readIndex + 1) % ring->slotCount;
    return p;
}

int PackRng_Pop_Copy(PackRng* ring, void* dst, int dstSize) {
    if (!packOk(ring) || !dst || dstSize < ring->slotSize || ring->writeIndex == ring->readIndex) return 0;
    uint8_t* data = packData(ring);
    if (!data) return 0;
    std::memcpy(dst, packSlot(data, ring, ring->readIndex), static_cast<size_t>(ring->slotSize));
    ring->readIndex = (ring->readIndex + 1) % ring->slotCount;
    return 1;
}

int PackRng_Pop_NoDel(PackRng* ring, void* dst, int dstSize, int k) {
    if (!packOk(ring) || !dst || k < 1 || ring->writeIndex == ring->readIndex) return 0;
    // The buffer must have room for all k packets even when fewer are held: with 100-byte slots
    // and k = 3, a 250-byte buffer gives 0. The product is formed in 64 bits so that a large k
    // cannot overflow it.
    if (static_cast<int64_t>(k) * ring->slotSize > dstSize) return 0;
    uint8_t* data = packData(ring);
    if (!data) return 0;
    uint8_t* out = static_cast<uint8_t*>(dst);
    int r = ring->readIndex;
    int copied = 0;
    // Copies from the oldest packet onwards with a local index, leaving the ring unchanged, and
    // returns how many were there, up to k.
    while (copied < k && r != ring->writeIndex) {
        std::memcpy(out + static_cast<size_t>(copied) * ring->slotSize, packSlot(data, ring, r),
                    static_cast<size_t>(ring->slotSize));
        ++copied;
        r = (r + 1) % ring->slotCount;
    }
    return copied;
}

int PackRng_NPack(const PackRng* ring) {
    if (!packOk(ring)) return 0;
    // A negative difference means the packets wrap: with 5 slots, w = 1 and r = 4 give -3 + 5 = 2.
    int d = ring->writeIndex - ring->readIndex;
    return d >= 0 ? d : d + ring->slotCount;
}

int PackRng_FreePack(const PackRng* ring) {
    if (!packOk(ring)) return 0;
    return ring->slotCount - 1 - PackRng_NPack(ring);
}

int PackRng_IsEmpty(const PackRng* ring) {
    return ring && ring->writeIndex == ring->readIndex ? 1 : 0;
}

int PackRng_IsFull(const PackRng* ring) {
    if (!ring) return 0;
    int d = ring->writeIndex - ring->readIndex + 1;
    return d == 0 || d == ring->slotCount ? 1 : 0;
}

void PackRng_Flush(PackRng* ring) {
    if (!ring) return;
    ring->writeIndex = 0;
    ring->readIndex = 0;
}

// ---- byte copies ----

void bbcopy(const void* src, void* dst, int n) {
    if (n <= 0 || !src || !dst) return;
    // The source comes first, unlike memcpy, and the two areas may overlap. The ring code relies
    // on a count of 0 doing nothing.
    std::memmove(dst, src, static_cast<size_t>(n));
}

void bread(const void* src, void* dst, int n) {
    bbcopy(src, dst, n);
}

void bwrite(void* dst, const void* src, int n) {
    bbcopy(src, dst, n);
}

// The destination needs n words, four times the bytes of the source; the upper 24 bits of each
// word become 0.
void bwriteLong(uint32_t* dst, const uint8_t* src, int n) {
    if (!dst || !src) return;
    for (int i = 0; i < n; ++i) dst[i] = src[i];
}

void breadLong(const uint32_t* src, uint8_t* dst, int n) {
    if (!dst || !src) return;
    for (int i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(src[i] & 0xFF);
}
